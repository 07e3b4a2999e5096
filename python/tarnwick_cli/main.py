"""Entry point of the ``tarnwick`` command."""

from __future__ import annotations

import argparse
import signal
import sys
import textwrap
import threading
import time
import warnings
from importlib import resources

# The core (and NumPy with it) is imported by the command that uses it, inside
# main(): a Ctrl-C while it loads stops the command as any other does.
from tarnwick_cli.eqfile import (
    EquationFileError,
    check_output_path,
    format_equation,
    read_equations,
    write_lines_atomically,
)

FIELD_PRIME = 1000003
# Most threads or local worker processes a run may ask for.
MAX_THREADS = 1024

EXAMPLE = "bubble.eqs"
FAMILY_EXAMPLE = "sunrise.toml"
RECONSTRUCT_EXAMPLE = "box.toml"


def summarize(equations: list[dict[int, int]], rows: list[tuple[int, dict[int, int]]]) -> dict[str, object]:
    """Counts of a solve: equations, distinct integrals, reduced integrals and
    the master integrals (indices left in the rows without a pivot of their own)."""
    integrals = set()
    for eq in equations:
        # a coefficient that is 0 in the field is no term
        integrals.update(k for k, v in eq.items() if v % FIELD_PRIME)
    pivots = {pivot for pivot, eq in rows if eq}
    masters = set()
    for _, eq in rows:
        masters.update(k for k in eq if k not in pivots)
    # Integrals no equation relates to any other stay unreduced too.
    masters.update(i for i in integrals if i not in pivots)
    return {
        "equations": len(equations),
        "integrals": len(integrals),
        "reduced": len(pivots),
        "masters": sorted(masters),
    }


# The subcommands and what each does (listed by --help, suggested for a misspelling).
SUBCOMMANDS = {
    "reconstruct": "the analytic reduction table of a family file (the default)",
    "family": "generate and reduce a family file at its numeric point",
    "kira": "run the reduction of a Kira project (its config/ and jobs file)",
}


def package_version() -> str:
    """The installed package's version, from its metadata."""
    from importlib import metadata

    try:
        return metadata.version("tarnwick")
    except metadata.PackageNotFoundError:   # run from a checkout that is not installed
        return "unknown (not installed)"


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, exit code 2."""

    def error(self, message: str):  # type: ignore[override]
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _add_common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--version", action="version", version=f"tarnwick {package_version()}")


def _symmetry_options(parser: argparse.ArgumentParser) -> None:
    """--no-symmetries, and --symmetries (the default, still accepted)."""
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--no-symmetries", action="store_true",
                       help="reduce by the IBP relations alone, without zero sectors and maps between sectors "
                       "(by default both are used: fewer masters)")
    group.add_argument("--symmetries", action="store_true", help=argparse.SUPPRESS)   # the default


def _print_masters(masters, dots: int, numerators: int, sectors=None, seed_masters=None,
                   advice: str | None = None) -> None:
    """The summary of the masters both subcommands print, counted alike: the
    sectors (with symmetries; the empty sector is not counted), the master
    integrals the targets reduce to, and those of them at the seeds' edge.
    seed_masters: every master of the seeds, when they are known and more.
    advice: the warning of a reduction that checked its seeds itself ("" when
    wider seeds confirmed the masters)."""
    from tarnwick_family import seed_edge

    if sectors is not None:
        unique, mapped, zero = sectors
        print(f"sectors: {len(unique)} unique, {len(mapped)} mapped onto them, {len(zero)} zero")
    if seed_masters is not None and list(seed_masters) != list(masters):
        print(f"master integrals of the seeds ({len(seed_masters)}): " + " ".join(map(_label, seed_masters)))
        print(f"master integrals of the targets ({len(masters)}): " + " ".join(map(_label, masters)))
    else:
        print(f"master integrals ({len(masters)}): " + " ".join(map(_label, masters)))
    if advice is None:
        edge, advice = seed_edge(masters if seed_masters is None else seed_masters, dots, numerators)
    if advice:
        print(f"warning: {advice}")


def build_parser() -> argparse.ArgumentParser:
    listed = "\n".join(f"  {name:<12} {what}" for name, what in SUBCOMMANDS.items())
    parser = Parser(
        prog="tarnwick",
        usage="tarnwick {reconstruct,family,kira} [FILE] [options]\n"
              "       tarnwick [-o OUTPUT] [-q] EQUATION_FILE | --example",
        description=textwrap.fill(
            "Reduce integral families by integration by parts. With 'reconstruct' or 'family', a family file "
            "(.toml or .json) is reduced, with 'kira' a Kira project; with an equation file, its system of IBP equations is solved over the field of order "
            "1000003; with no argument at all, the shipped one-loop box in s, t and d is reconstructed.", 79),
        epilog=f"subcommands ('tarnwick SUBCOMMAND --help' for their options):\n{listed}\n\n" + textwrap.fill(
            "Equation files: one equation per line as whitespace-separated index:coefficient pairs; "
            "'#' starts a comment line; '.gz' files are read and written compressed.", 79),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _add_common(parser)
    parser.add_argument("file", nargs="?", help="equation file to solve")
    parser.add_argument("--example", action="store_true", help="solve the shipped one-loop bubble system instead of a file")
    parser.add_argument("-o", "--output", help="write the reduced rows to this file, in the same format")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress text")
    return parser


def family_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog="tarnwick family",
        description="Generate the IBP system of an integral family, reduce it, and print the master "
        "integrals and the reduction table. With no file, runs the shipped two-loop sunrise.",
    )
    parser.add_argument("file", nargs="?", help="family file (.toml or .json); default: the shipped sunrise")
    _add_common(parser)
    parser.add_argument("-o", "--output", help="write the masters and the reduction table as JSON to this file "
                        "(.json, or .json.gz compressed)")
    parser.add_argument("--at", metavar="NAME=VALUE,...",
                        help="values of the family's variables, exact integers or fractions, e.g. "
                        "s=13,t=17/3,d=37/7: the reduction at that point")
    _symmetry_options(parser)
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress text")
    return parser


def reconstruct_parser() -> argparse.ArgumentParser:
    from tarnwick_reconstruct.engine import MAX_DEGREE

    parser = Parser(
        prog="tarnwick reconstruct",
        description="The analytic reduction of an integral family: every target through the master "
        "integrals, with coefficients that are exact rational functions of the family's variables. "
        "With no file, runs the shipped one-loop box in s, t and d.",
        epilog="Formats of -o by extension: .m or .wl Mathematica rules, .frm, .h or .prc a FORM file to "
        "#include (declarations and a #procedure of id statements), .txt SymPy-parsable lines, .json JSON. "
        "Numerators and denominators are written factored over the integers; names that the format would "
        "misread (Mathematica's I, E, N, D..., underscores) are refused before any work.",
    )
    parser.add_argument("file", nargs="?", help="family file (.toml or .json) with variables; "
                        "default: the shipped one-loop box")
    _add_common(parser)
    parser.add_argument("-o", "--output", help="write the table to this file; the format follows the extension")
    parser.add_argument("--head", metavar="NAME",
                        help="the integrals' head in the output (default: the family's name)")
    parser.add_argument("--threads", type=int, default=0, help="cores for the evaluations and for writing the table (default: all)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="evaluate on a local Dask cluster of N worker processes instead of threads")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="evaluate on the workers of the Dask scheduler at ADDRESS (e.g. tcp://host:8786)")
    parser.add_argument("--connect-timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long to try reaching the --scheduler and waiting for its first worker "
                        "(default 10)")
    parser.add_argument("--checkpoint", metavar="FILE",
                        help="store every evaluation in FILE (SQLite) and reuse what it holds; "
                        "default with -o: OUTPUT.checkpoint, removed once the table is written")
    parser.add_argument("--no-checkpoint", action="store_true", help="keep no checkpoint")
    _symmetry_options(parser)
    parser.add_argument("--show", type=int, default=3, help="targets whose expressions are printed (default 3)")
    parser.add_argument("--max-degree", type=int, default=None,
                        help=f"largest total degree tried for a numerator or denominator (default 255, "
                        f"at most {MAX_DEGREE}; lines grow only as far as the coefficients need)")
    parser.add_argument("--max-primes", type=int, default=16, help="primes tried before giving up (default 16)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress text")
    return parser


def run_reconstruct(argv: list[str]) -> int:
    from tarnwick_family import FamilyError, SeedsWarning, load_family_file, reconstruct_family
    from tarnwick_family.table_formats import check_table_names, format_for
    from tarnwick_family.validation import file_where
    from tarnwick_reconstruct import ReconstructionError
    from tarnwick_reconstruct.engine import MAX_DEGREE
    from tarnwick_workers import CheckpointError, DaskWorkers
    from tarnwick_workers.checkpoint import remove_checkpoint, stored_evaluations

    from tarnwick_cli.progress_display import ProgressDisplay

    args = reconstruct_parser().parse_args(argv)
    try:
        if args.output:
            check_output_path(args.output)
            format_for(args.output)
        if not 0 <= args.threads <= MAX_THREADS:
            raise ValueError(f"--threads must be 0 (all cores) or more, at most {MAX_THREADS}, got {args.threads}")
        if args.workers is not None and not 1 <= args.workers <= MAX_THREADS:
            raise ValueError(f"--workers must be 1 or more, at most {MAX_THREADS}, got {args.workers}")
        if not 0 < args.connect_timeout <= 3600:
            raise ValueError(f"--connect-timeout must be a number of seconds above 0 and at most 3600, "
                             f"got {args.connect_timeout:g}")
        if args.workers is not None and args.scheduler is not None:
            raise ValueError("--workers starts a local cluster and --scheduler uses another: give one of them")
        if args.checkpoint is not None and args.no_checkpoint:
            raise ValueError("--checkpoint and --no-checkpoint contradict each other")
        if args.max_degree is not None and not 0 <= args.max_degree <= MAX_DEGREE:
            raise ValueError(f"--max-degree must be 0 to {MAX_DEGREE}, got {args.max_degree}")
        if args.max_primes < 1:
            raise ValueError(f"--max-primes must be 1 or more, got {args.max_primes}")
        checkpoint = None if args.no_checkpoint else (
            args.checkpoint or (args.output + ".checkpoint" if args.output else None))
        if checkpoint is not None:
            check_output_path(checkpoint)
        if args.file is None:
            with resources.as_file(resources.files("tarnwick_cli") / "data" / RECONSTRUCT_EXAMPLE) as path:
                family, settings = load_family_file(str(path))
        else:
            family, settings = load_family_file(args.file)
        if not settings["targets"]:
            raise FamilyError(f"{args.file or RECONSTRUCT_EXAMPLE}: key 'targets' is missing or empty: a "
                              f"reconstruction needs at least one target, e.g. targets = [{[1] * family.size}]")
        head = None
        if args.head is not None and not args.output:
            raise ValueError(f"--head {args.head} names the integrals in the file that -o writes: give -o too")
        if args.output:   # the head and the variables as the output's reader will see them
            head = check_table_names(format_for(args.output), family.name, family.variables, args.head)
    except (FamilyError, EquationFileError, ValueError) as e:
        return _error(str(e))
    where = file_where(args.file) if args.file is not None else None
    names = ", ".join(family.variables) if family.variables else "none (a numeric family)"
    print(f"Family {family.name}: {_plural(family.loops, 'loop', 'loops')}, "
          f"{_plural(family.externals, 'external momentum', 'external momenta')}, "
          f"{_plural(family.size, 'propagator', 'propagators')}; variables: {names}; "
          f"seeds: dots {settings['dots']}, numerators {settings['numerators']}", flush=True)
    display = None if args.quiet else ProgressDisplay()
    workers = args.workers
    try:
        if args.scheduler is not None:   # reached here, so that the wait for it is bounded and reported
            workers = DaskWorkers(args.scheduler, timeout=args.connect_timeout)
        with warnings.catch_warnings():   # the summary says it
            warnings.simplefilter("ignore", SeedsWarning)
            table = reconstruct_family(family, settings["top"], settings["dots"], settings["numerators"],
                                       settings["targets"], threads=args.threads,
                                       preferred_masters=settings.get("preferred_masters", ()),
                                       progress=display.text if display else None,
                                       on_progress=display.update if display else None,
                                       workers=workers, checkpoint=checkpoint,
                                       symmetries=not args.no_symmetries,
                                       max_degree=args.max_degree, max_primes=args.max_primes, _where=where)
    except (ReconstructionError, CheckpointError, ValueError, TypeError, OSError, RuntimeError) as e:
        # RuntimeError: Dask missing or unreachable
        held = stored_evaluations(checkpoint) if checkpoint is not None else 0
        kept = (f" ({_plural(held, 'evaluation', 'evaluations')} kept in {checkpoint}: a rerun with the same "
                f"family, seeds and targets resumes from them)") if held and not isinstance(e, CheckpointError) else ""
        return _error(str(e) + kept)
    except MemoryError as e:
        # the problem does not fit: say so in one line, and what a rerun keeps
        held = stored_evaluations(checkpoint) if checkpoint is not None else 0
        kept = (f"; {_plural(held, 'evaluation', 'evaluations')} kept in {checkpoint}: a rerun with more memory "
                f"resumes from them") if held else ""
        detail = f" ({e})" if str(e) else ""
        return _error(f"out of memory{detail}: this reduction needs more memory than the machine or the process "
                      f"limit gives it{kept}")
    except KeyboardInterrupt as e:
        held = stored_evaluations(checkpoint) if checkpoint is not None else 0
        if not held:
            raise
        if display:
            display.close()
            display = None
        return _stopped(e, f"{_plural(held, 'evaluation', 'evaluations')} kept in {checkpoint}: "
                           f"run the same command again to resume")
    finally:
        if display:
            display.close()
        if args.scheduler is not None and not isinstance(workers, (int, type(None))):
            workers.close()
    st = table.stats
    sec = table.seconds
    _print_masters(table.masters, table.dots if table.dots is not None else settings["dots"],
                   table.numerators if table.numerators is not None else settings["numerators"],
                   None if args.no_symmetries else (table.unique_sectors, table.mapped_sectors, table.zero_sectors),
                   advice=table.master_advice)
    if table.masters_confirmed and (table.dots, table.numerators) != (settings["dots"], settings["numerators"]):
        print(f"seeds widened to dots {table.dots}, numerators {table.numerators}: the masters are stable there")
    if st.components:
        print(f"{_plural(len(table.targets), 'target', 'targets')}, "
              f"{_plural(st.components, 'coefficient', 'coefficients')} that can be nonzero "
              f"(of {len(table.targets) * len(table.masters)} pairs); "
              f"largest degrees: numerator {st.max_num_degree}, denominator {st.max_den_degree}; "
              f"{_plural(len(st.primes), 'prime', 'primes')}, evaluations per prime: "
              + ", ".join(map(str, st.evaluations)))
    else:
        print(f"{_plural(len(table.targets), 'target', 'targets')}, no coefficients: without masters every "
              f"target is 0")
    print(f"evaluations: {st.computed} computed, {st.reused} from the checkpoint; "
          f"{_plural(st.workers, 'worker', 'workers')}, idle {100 * st.idle_share:.1f}% of the time")
    symmetries = f" (symmetries {sec['symmetries']:.3f} s)" if sec.get("symmetries") else ""
    print(f"time: learning {sec['learning']:.3f} s{symmetries}, evaluation {sec['evaluation']:.3f} s, "
          f"reconstruction {sec['reconstruction']:.3f} s, total {sec['total']:.3f} s")
    for t in table.targets[:max(args.show, 0)]:
        terms = [f"({c.text()})*{_label(m)}" for m, c in table.expression(t).items()]
        print(f"  {_label(t)} = " + (" + ".join(terms) or "0"))
    if len(table.targets) > args.show > 0:
        print(f"  ... and {len(table.targets) - args.show} more" + ("" if args.output else " (-o FILE writes them all)"))
    if args.output:
        try:
            table.write(args.output, head=args.head, workers=args.threads or None)
        except EquationFileError as e:
            return _error(str(e))
        print(f"reduction table written to {args.output}, the integrals' head: {head}")
        if checkpoint is not None and args.checkpoint is None:
            # the table is safe: the default checkpoint has done its job
            remove_checkpoint(checkpoint)
    return 0


def _label(e) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


def _plural(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


class Terminated(KeyboardInterrupt):
    """SIGTERM (what batch systems send before they kill a job): the work
    stops as on Ctrl-C, the checkpoint is closed cleanly."""


def _stopped(e: BaseException, what: str) -> int:
    """The line for a run stopped by Ctrl-C or SIGTERM, and its exit status."""
    sys.stdout.flush()
    how = "terminated (SIGTERM)" if isinstance(e, Terminated) else "interrupted"
    print(f"\ntarnwick: {how}; {what}", file=sys.stderr)
    return 143 if isinstance(e, Terminated) else 130


def _error(message: str) -> int:
    print(f"tarnwick: error: {message}", file=sys.stderr)
    return 2


def run_family(argv: list[str]) -> int:
    from tarnwick_family import FamilyError, load_family_file, reduce_family
    from tarnwick_family.numeric_point import parse_point

    start = time.perf_counter()
    args = family_parser().parse_args(argv)
    try:
        if args.output:
            check_output_path(args.output)
            if not args.output.lower().endswith((".json", ".json.gz")):
                raise EquationFileError(
                    f"{args.output}: tarnwick family writes its reduction table as JSON: name the file .json "
                    f"(or .json.gz); 'tarnwick reconstruct' writes the analytic table as .m, .frm, .txt or .json")
        if args.file is None:
            with resources.as_file(resources.files("tarnwick_cli") / "data" / FAMILY_EXAMPLE) as path:
                family, settings = load_family_file(str(path))
        else:
            family, settings = load_family_file(args.file)
        variables = family.variables
        if args.at is not None:
            point = parse_point(args.at, variables)
            family = family.at(point)
            family._arguments(())   # every value has a residue modulo the prime, before any work
        elif variables:
            raise FamilyError(f"family {family.name} has variables {', '.join(variables)}: give their values "
                              f"with --at {','.join(v + '=...' for v in variables)}, or run 'tarnwick reconstruct' "
                              f"for the reduction as functions of them")
    except (FamilyError, EquationFileError) as e:
        return _error(str(e))

    at = f"; at {', '.join(f'{v} = {x}' for v, x in point.items())}" if args.at is not None else ""
    print(f"Family {family.name}: {_plural(family.loops, 'loop', 'loops')}, "
          f"{_plural(family.externals, 'external momentum', 'external momenta')}, "
          f"{_plural(family.size, 'propagator', 'propagators')}; seeds: dots {settings['dots']}, "
          f"numerators {settings['numerators']}{at}",
          flush=True)
    try:
        red = reduce_family(family, settings["top"], settings["dots"], settings["numerators"],
                            settings["targets"], progress=not args.quiet, symmetries=not args.no_symmetries,
                            preferred_masters=settings.get("preferred_masters", ()))
    except (ValueError, TypeError) as e:
        return _error(str(e))
    incomplete = sum(1 for ok in red.entry_complete.values() if not ok)
    print(f"equations: {red.equations}, integrals: {len(red.integrals)}, reduced: {len(red.table)} "
          f"({incomplete} of them through integrals outside the seeds), "
          f"time: {time.perf_counter() - start:.3f} s")
    needed: set = set()
    for t in settings["targets"]:
        if red.complete.get(t):
            needed.update(red.expression(t))
    masters = [m for m in red.masters if m in needed] if settings["targets"] else red.masters
    _print_masters(masters, settings["dots"], settings["numerators"],
                   None if args.no_symmetries else (red.unique_sectors, red.mapped_sectors, red.zero_sectors),
                   seed_masters=red.masters)
    for t in settings["targets"]:
        if red.complete.get(t):
            expr = red.expression(t)
            terms = " + ".join(f"{c}*{_label(m)}" for m, c in expr.items()) or "0"
            print(f"  {_label(t)} = {terms}")
        else:
            print(f"  {_label(t)}: incomplete: {red.advice[t]}")
    if args.output:
        from tarnwick_cli.family_output import family_document_lines
        from tarnwick_cli.progress_display import ProgressDisplay

        display = None if args.quiet else ProgressDisplay()
        report = (lambda done, total: display.count(f"writing {args.output}", done, total, "entries")) if display else None
        lines = family_document_lines(family.name, red, settings["targets"], not args.no_symmetries, report,
                                      point=point if args.at is not None else None)
        try:
            try:
                write_lines_atomically(args.output, lines)
            finally:
                if display:
                    display.close()
        except EquationFileError as e:
            return _error(str(e))
        print(f"reduction table written to {args.output}")
    return 0


def main(argv: list[str] | None = None) -> int:
    """The `tarnwick` command: runs it on `argv` (default: the process's
    arguments) and returns its exit status (0 done, 2 a bad argument or input
    file, 130 interrupted by Ctrl-C, 143 stopped by SIGTERM). See docs/command-line.md."""
    argv = sys.argv[1:] if argv is None else argv
    # Ctrl-C and SIGTERM stop the run. Each is also noted here: a C extension
    # that is loading when the signal comes (NumPy's, as it imports what it
    # needs) may turn the KeyboardInterrupt into an import error of its own, or
    # drop it. An inherited SIGINT disposition other than Python's default (the
    # caller's handler, or ignored as in a script's background job) is kept.
    # Handlers can be set on the main thread only.
    signals: list[int] = []

    def on_signal(signum, frame):
        signals.append(signum)
        raise Terminated() if signum == signal.SIGTERM else KeyboardInterrupt()

    previous = {}
    if threading.current_thread() is threading.main_thread():
        previous[signal.SIGTERM] = signal.getsignal(signal.SIGTERM)
        if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            previous[signal.SIGINT] = signal.default_int_handler
        for signum in previous:
            signal.signal(signum, on_signal)
    try:
        # the core, and NumPy with it, loaded before any work: a signal lost
        # while they load stops the command here
        import tarnwick  # noqa: F401

        if signals:
            raise Terminated() if signals[0] == signal.SIGTERM else KeyboardInterrupt()
        if not argv:
            return run_reconstruct([])
        if argv[0] == "family":
            return run_family(argv[1:])
        if argv[0] == "reconstruct":
            # A run builds hundreds of thousands of small objects (the learned
            # system, the images and the finished table) and no cycles among
            # them: at the default thresholds the collector walks them over
            # and over (diamond2l: 0.6 s of its 6 s); rarer passes cost 0.2 s.
            import gc

            gc.set_threshold(100_000, 50, 100)
            return run_reconstruct(argv[1:])
        if argv[0] == "kira":
            from tarnwick_cli.kira_command import run_kira

            return run_kira(argv[1:])
        hint = _misspelt_subcommand(argv[0])
        if hint:
            return _error(hint)
        return solve_file(argv)
    except KeyboardInterrupt as e:
        # Ctrl-C or SIGTERM: the C++ work stopped within about 100 ms; nothing was written
        return _stopped(e, "nothing written")
    except BrokenPipeError:
        # the reader went away (tarnwick | head): stop quietly
        import os

        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception:
        if not signals:
            raise
        # the signal came back as another error (an import that it interrupted)
        return _stopped(Terminated() if signals[0] == signal.SIGTERM else KeyboardInterrupt(), "nothing written")
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)


def _misspelt_subcommand(word: str) -> str:
    """A message for a first argument that is no file but close to a
    subcommand's name, else ""."""
    import difflib
    import os

    if word.startswith("-") or os.path.exists(word):
        return ""
    close = difflib.get_close_matches(word, SUBCOMMANDS, n=1, cutoff=0.6)
    if not close:
        return ""
    return (f"unknown subcommand {word!r} (did you mean 'tarnwick {close[0]}'?); "
            f"the subcommands are {', '.join(SUBCOMMANDS)}")


FAMILY_FILE_ENDINGS = (".toml", ".json")


def _family_file_hint(path: str) -> str:
    """For a family file given where an equation file belongs: the commands
    meant for it, else ""."""
    import os

    if not os.path.isfile(path):
        return ""
    if not path.lower().endswith(FAMILY_FILE_ENDINGS):
        try:   # a family file by its content: TOML or JSON settings with a "loops" key
            with open(path, "rb") as f:
                head = f.read(1 << 16).decode("utf-8", "replace")
        except OSError:
            return ""
        if not any(line.split("=")[0].strip().strip('"') == "loops" or '"loops"' in line
                   for line in head.splitlines()):
            return ""
    return (f"{path} is a family file, not an equation file: 'tarnwick reconstruct {path}' gives its analytic "
            f"reduction table, 'tarnwick family {path}' reduces it at its numeric point")


def solve_file(argv: list[str]) -> int:
    start = time.perf_counter()
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.file is None and not args.example:
        # only options (say -q): the default run, the shipped family's analytic table
        return run_reconstruct(argv)
    if args.file is not None and args.example:
        parser.error(f"--example solves the shipped system and takes no file, got {args.file!r}")
    try:
        if args.output:
            check_output_path(args.output)
        if args.example:
            with resources.as_file(resources.files("tarnwick_cli") / "data" / EXAMPLE) as path:
                source = f"example system {EXAMPLE}"
                equations = read_equations(str(path))
        else:
            source = args.file
            hint = _family_file_hint(args.file)
            if hint:
                return _error(hint)
            equations = read_equations(args.file)
    except EquationFileError as e:
        return _error(str(e))

    import tarnwick

    print(f"Solving {source}: {len(equations)} equations", flush=True)
    rows = tarnwick.reduce_ibps(equations, not args.quiet)

    s = summarize(equations, rows)
    masters = s["masters"]
    shown = " ".join(str(m) for m in masters[:20]) + (" ..." if len(masters) > 20 else "")
    print(f"equations:        {s['equations']}")
    print(f"integrals:        {s['integrals']}")
    print(f"reduced:          {s['reduced']}")
    print(f"master integrals: {len(masters)}: {shown}")
    if args.output:
        try:
            write_lines_atomically(args.output, (format_equation(eq) for _, eq in rows if eq))
        except EquationFileError as e:
            return _error(str(e))
        print(f"rows written to {args.output}")
    print(f"time:             {time.perf_counter() - start:.3f} s")
    return 0
