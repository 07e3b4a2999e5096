"""The suite's analytic tables checked against an independent reduction at
random rational points:

    ulimit -v 6000000; python benchmarks/suite_check.py [PROBLEM ...] [--targets N] [--points K]

PROBLEM: diamond2l, box1l, xbox2l2m, tth2l_b16, box2l (default: the first
two), read from ../shared/benchmarks/ibp-suite/ (or --suite DIR); a missing
folder is reported and the run ends cleanly. For each problem the table is
reconstructed with reconstruct_family (--threads, default 8; symmetries on;
--targets N: a random subset of N of the file's targets, drawn with --seed;
--preferred: onto the suite's NAME.preferred masters where there is such a
file). Then, at each of --points random rational points of the variables,
the family is fixed there (Family.at) and reduced by reduce_family: the
Gaussian elimination of the whole seed system modulo 1000003, without the
learned evaluator and (unless --numeric-symmetries) without symmetries,
onto the table's masters as preferred masters. Masters that only the
symmetries remove are expressed through the table's masters by a second,
symmetric numeric reduction of just those integrals. Every coefficient of
the table, reduced modulo 1000003 at the point, must equal the numeric one
(a point where a denominator vanishes modulo 1000003 is drawn again).
Reports targets, coefficients (nonzero and all pairs), disagreements and
the time of each stage; a problem that fails to run is reported with its
error and the next one is tried."""

from __future__ import annotations

import argparse
import os
import random
import sys
import time
import traceback
from fractions import Fraction
from typing import Sequence

from tarnwick_family import FamilyError, P, load_family_file, reconstruct_family, reduce_family, to_field

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "benchmarks", "ibp-suite"))

Exponents = tuple[int, ...]


def random_point(variables: Sequence[str], rng: random.Random) -> dict[str, Fraction]:
    """A random rational value for every variable: numerator and
    denominator up to 10^6, either sign, never 0."""
    return {v: Fraction(rng.choice((-1, 1)) * rng.randint(1, 10**6), rng.randint(1, 10**6)) for v in variables}


def table_at(table, point: dict[str, Fraction]) -> dict[Exponents, dict[Exponents, int]] | None:
    """The table's coefficients modulo P at a rational point; None where a
    denominator vanishes modulo P."""
    residues = [to_field(point[v]) for v in table.variables]
    values = {}
    for t, row in table.table.items():
        out = {}
        for m, f in row.items():
            x = f.modulo(residues, P)
            if x is None:
                return None
            if x:
                out[m] = x
        values[t] = out
    return values


def _expression(red, e: Exponents) -> dict[Exponents, int] | None:
    """e through red's masters (mod P), None when the reduction leaves it
    touching integrals outside the seeds."""
    if e in red.masters:
        return {e: 1}
    row = red.table.get(e)
    if row is None or not red.entry_complete.get(e, False):
        return None
    return {m: c for m, c in row.items() if c}


def numeric_table(family, settings: dict, targets: list[Exponents], masters: list[Exponents],
                  point: dict[str, Fraction], symmetries: bool) -> tuple[dict, dict]:
    """The targets reduced at `point` onto `masters` by the finite-field
    solver, and what it took: {target: {master: coefficient mod P}}, or
    None for a target it could not express through them."""
    fixed = family.at(point)
    seeds = dict(top=settings["top"], dots=settings["dots"], numerators=settings["numerators"])
    began = time.perf_counter()
    red = reduce_family(fixed, targets=targets, symmetries=symmetries, preferred_masters=masters, **seeds)
    info = {"numeric_s": time.perf_counter() - began, "equations": red.equations,
            "numeric_masters": len(red.masters)}
    basis = set(masters)
    reached = {m for t in targets for m in (_expression(red, t) or ())}
    extra = [m for m in red.masters if m in reached and m not in basis]
    mapped: dict[Exponents, dict[Exponents, int] | None] = {m: {m: 1} for m in masters}
    if extra:   # masters the targets reach that only the symmetries remove: through the table's by a symmetric reduction
        began = time.perf_counter()
        sym = reduce_family(fixed, targets=extra, symmetries=True, preferred_masters=masters, **seeds)
        info["mapping_s"] = time.perf_counter() - began
        for m in extra:
            row = _expression(sym, m)
            mapped[m] = row if row is None or all(k in basis for k in row) else None
    info["extra_masters"] = len(extra)
    out: dict[Exponents, dict[Exponents, int] | None] = {}
    for t in targets:
        row = _expression(red, t)
        if row is None:
            out[t] = None
            continue
        total: dict[Exponents, int] = {}
        for m, c in row.items():
            through = mapped.get(m)
            if through is None:
                total = None
                break
            for k, v in through.items():
                total[k] = (total.get(k, 0) + c * v) % P
        out[t] = None if total is None else {k: v for k, v in total.items() if v}
    return out, info


def check_table(family, settings: dict, table, points: int, rng: random.Random,
                symmetries: bool = False, tries: int = 20) -> dict:
    """Compares every coefficient of `table` with the numeric reduction at
    `points` random rational points. Returns counts and the first
    disagreements."""
    if getattr(table, "dots", None) is not None:   # the seeds the reduction kept after widening them
        settings = {**settings, "dots": table.dots, "numerators": table.numerators}
    targets = list(table.targets)
    masters = list(table.masters)
    report = {"targets": len(targets), "masters": len(masters), "dots": settings["dots"],
              "numerators": settings["numerators"], "points": 0, "coefficients": 0,
              "nonzero": 0, "disagreements": 0, "unexpressed": 0, "examples": [], "numeric_s": 0.0,
              "redrawn": 0}
    while report["points"] < points:
        for _ in range(tries):
            point = random_point(family.variables, rng)
            want = table_at(table, point)
            if want is None:
                report["redrawn"] += 1
                continue
            try:
                got, info = numeric_table(family, settings, targets, masters, point, symmetries)
            except FamilyError as e:   # the point makes a preferred master reducible, or a mass undefined mod P
                report["redrawn"] += 1
                report.setdefault("redraw_reasons", []).append(str(e)[:200])
                continue
            break
        else:
            raise RuntimeError(f"no usable point in {tries} draws")
        report["points"] += 1
        report["numeric_s"] += info["numeric_s"] + info.get("mapping_s", 0.0)
        report["extra_masters"] = info["extra_masters"]
        report["numeric_masters"] = info["numeric_masters"]
        report["equations"] = info["equations"]
        for t in targets:
            row = got[t]
            if row is None:
                report["unexpressed"] += 1
                if len(report["examples"]) < 5:
                    report["examples"].append((point, t, "not expressed through the table's masters"))
                continue
            mine = want.get(t, {})
            report["coefficients"] += len(masters)
            report["nonzero"] += len(mine)
            for m in set(mine) | set(row):
                if mine.get(m, 0) != row.get(m, 0):
                    report["disagreements"] += 1
                    if len(report["examples"]) < 5:
                        report["examples"].append((point, t, m, mine.get(m, 0), row.get(m, 0)))
    return report


def read_preferred(path: str) -> list[Exponents]:
    """Exponent lists, one a line (whitespace or commas between them)."""
    with open(path) as f:
        return [tuple(int(x) for x in line.replace(",", " ").split()) for line in f if line.strip()]


def run_problem(name: str, args) -> None:
    path = os.path.join(args.suite, name + ".toml")
    if not os.path.exists(path):
        print(f"{name}: no {path}")
        return
    rng = random.Random(args.seed)
    family, settings = load_family_file(path)
    targets = list(settings["targets"])
    if args.targets and args.targets < len(targets):
        targets = sorted(rng.sample(targets, args.targets))
    preferred = list(settings.get("preferred_masters") or ())
    pref_file = os.path.join(args.suite, name + ".preferred")
    if args.preferred and os.path.exists(pref_file):
        preferred = read_preferred(pref_file)
    what = (f"{name}: {len(targets)} of {len(settings['targets'])} targets, variables {', '.join(family.variables)}, "
            f"seeds {settings['dots']} dots {settings['numerators']} numerators"
            f"{', preferred masters from ' + os.path.basename(pref_file) if args.preferred and preferred else ''}")
    print(what, flush=True)
    began = time.perf_counter()
    options = {"max_degree": args.max_degree} if args.max_degree else {}
    try:
        table = reconstruct_family(family, top=settings["top"], dots=settings["dots"],
                                   numerators=settings["numerators"], targets=targets, threads=args.threads,
                                   preferred_masters=preferred, **options)
    except (Exception, MemoryError) as e:   # report and go on with the next problem
        print(f"  reconstruction failed after {time.perf_counter() - began:.1f} s: {type(e).__name__}: {e}")
        if args.verbose:
            traceback.print_exc()
        return
    recon = time.perf_counter() - began
    print(f"  reconstructed in {recon:.1f} s: {len(table.masters)} masters, "
          f"{sum(len(r) for r in table.table.values())} nonzero coefficients", flush=True)
    began = time.perf_counter()
    try:
        rep = check_table(family, settings, table, args.points, rng, symmetries=args.numeric_symmetries)
    except (Exception, MemoryError) as e:
        print(f"  independent check failed after {time.perf_counter() - began:.1f} s: {type(e).__name__}: {e}")
        if args.verbose:
            traceback.print_exc()
        return
    check = time.perf_counter() - began
    ok = rep["disagreements"] == 0 and rep["unexpressed"] == 0
    print(f"  checked at {rep['points']} point(s) in {check:.1f} s (seeds {rep['dots']} dots {rep['numerators']} "
          f"numerators; numeric reductions {rep['numeric_s']:.1f} s, "
          f"{rep.get('equations', 0)} equations, {rep.get('numeric_masters', 0)} masters without symmetries, "
          f"{rep.get('extra_masters', 0)} of those the targets reach mapped onto the table's by the symmetries; {rep['redrawn']} point(s) drawn again): "
          f"{rep['targets']} targets, {rep['coefficients']} coefficients ({rep['nonzero']} nonzero): "
          f"{'AGREE' if ok else 'DISAGREE'} ({rep['disagreements']} differ, {rep['unexpressed']} not expressed)",
          flush=True)
    for example in rep["examples"]:
        print(f"    {example}")
    print(f"| {name} | {rep['targets']} | {rep['masters']} | {rep['coefficients']} ({rep['nonzero']} nonzero) | "
          f"{'yes' if ok else 'NO'} | {recon:.1f} s | {check:.1f} s |", flush=True)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("problems", nargs="*", default=["diamond2l", "box1l"])
    ap.add_argument("--suite", default=SUITE)
    ap.add_argument("--targets", type=int, default=0, help="check a random subset of N targets (0: all)")
    ap.add_argument("--points", type=int, default=1, help="random rational points to check at")
    ap.add_argument("--seed", type=int, default=None, help="seed of the target subset and the points")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--preferred", action="store_true", help="reduce onto NAME.preferred where it exists")
    ap.add_argument("--numeric-symmetries", action="store_true",
                    help="use symmetries in the numeric reduction too (default: IBP relations alone)")
    ap.add_argument("--max-degree", type=int, default=0)
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    if args.seed is None:
        args.seed = random.randrange(10**6)
    if not os.path.isdir(args.suite):
        print(f"the suite's family files are not at {args.suite} (a clone alone does not have them)")
        return
    print(f"seed {args.seed}")
    for name in args.problems:
        run_problem(name, args)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
