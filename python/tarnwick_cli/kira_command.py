"""`tarnwick kira PROJECT`: a Kira project's jobs run through tarnwick.

Reads the project (tarnwick_family.kira), reconstructs the analytic
reduction of each family's selected integrals over the seeds of its
reduce_sectors job, and writes the results where Kira users look for them:
results/FAMILY/kira_LIST.m (Mathematica rules FAMILY[...] -> ..., one file
per target list of the kira2math job) and results/FAMILY/kira_LIST.h (a FORM
file to #include, with a #procedure of id statements, for kira2form).
"""

from __future__ import annotations

import argparse
import os
import re
import sys


def kira_parser() -> argparse.ArgumentParser:
    from tarnwick_cli.main import package_version

    parser = argparse.ArgumentParser(
        prog="tarnwick kira",
        description="Run a Kira project's reduction: config/integralfamilies.yaml, config/kinematics.yaml and "
        "the jobs file (reduce_sectors: reduce, select_integrals, preferred_masters; kira2math, kira2form). "
        "Keys tarnwick does not support are refused by name.",
        epilog="Results: DIR/FAMILY/kira_LIST.m (Mathematica rules) and DIR/FAMILY/kira_LIST.h (FORM), one "
        "file per target list; DIR is PROJECT/results unless -o names another.",
    )
    parser.add_argument("project", help="the project directory (with jobs.yaml) or its jobs file")
    parser.add_argument("-o", "--output", metavar="DIR", help="directory of the results (default: PROJECT/results)")
    parser.add_argument("--threads", type=int, default=0, help="cores for the evaluations (default: all)")
    parser.add_argument("--no-symmetries", action="store_true",
                        help="reduce by the IBP relations alone, without zero sectors and maps between sectors")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress text")
    parser.add_argument("--version", action="version", version=f"tarnwick {package_version()}")
    return parser


def result_files(project, out_dir: str) -> list[tuple[str, str, str, str]]:
    """(path, format, family, list) of every result file the jobs ask for."""
    ext = {"mathematica": ".m", "form": ".h"}
    return [(os.path.join(out_dir, fam, f"kira_{name}{ext[fmt]}"), fmt, fam, name)
            for fmt, fam, name in project.outputs]


def write_results(project, tables: dict, out_dir: str) -> list[str]:
    """Writes every result file (each atomically); returns their paths."""
    from tarnwick_family.table_formats import export

    from tarnwick_cli.eqfile import write_lines_atomically

    written = []
    for path, fmt, fam, name in result_files(project, out_dir):
        targets = project.families[fam].lists[name]
        options = {"targets": targets}
        if fmt == "form":
            options["procedure"] = "reduce" + fam.replace("_", "") + re.sub(r"[^A-Za-z0-9]", "", name)
        text = export(tables[fam], fmt, head=fam, **options)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_lines_atomically(path, [text.rstrip("\n")])
        written.append(path)
    return written


def run_kira(argv: list[str]) -> int:
    from tarnwick_family import FamilyError, reconstruct_family
    from tarnwick_family.kira import load_kira_project
    from tarnwick_family.table_formats import check_table_names
    from tarnwick_reconstruct import ReconstructionError

    from tarnwick_cli.progress_display import ProgressDisplay

    args = kira_parser().parse_args(argv)
    try:
        if args.threads < 0:
            raise ValueError(f"--threads must be 0 (all cores) or more, got {args.threads}")
        project = load_kira_project(args.project)
        for fmt, fam, _ in project.outputs:
            check_table_names(fmt, fam, project.families[fam].family.variables, fam)
    except (FamilyError, ValueError) as e:
        return _error(str(e))
    out_dir = args.output or os.path.join(project.root, "results")
    tables = {}
    for name, kf in project.families.items():
        if not kf.seeds:
            continue
        fam = kf.family
        print(f"Family {name}: {fam.loops} loop{'s' if fam.loops != 1 else ''}, {fam.size} propagators, "
              f"variables {', '.join(fam.variables)}"
              + (f" ({project.replaced_by_one} = 1)" if project.replaced_by_one else "")
              + f"; {len(kf.seeds)} seeds, {len(kf.targets)} targets"
              + (f", {len(kf.preferred_masters)} preferred masters" if kf.preferred_masters else ""), flush=True)
        display = None if args.quiet else ProgressDisplay()
        try:
            tables[name] = reconstruct_family(fam, targets=kf.targets, seeds=kf.seeds, threads=args.threads,
                                              preferred_masters=kf.preferred_masters,
                                              symmetries=not args.no_symmetries,
                                              progress=display.text if display else None,
                                              on_progress=display.update if display else None)
        except (ReconstructionError, ValueError, TypeError, OSError) as e:
            return _error(f"family {name}: {e}")
        finally:
            if display:
                display.close()
        t = tables[name]
        print(f"  master integrals ({len(t.masters)}): " + " ".join(f"{name}[{','.join(map(str, m))}]"
                                                                  for m in t.masters))
    try:
        written = write_results(project, tables, out_dir)
    except (ValueError, OSError) as e:
        return _error(str(e))
    for path in written:
        print(f"written {path}")
    return 0


def _error(message: str) -> int:
    print(f"tarnwick: error: {message}", file=sys.stderr)
    return 2
