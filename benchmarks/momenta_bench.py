"""The public suite's problems written with momenta: the same families as
their coefficient rows, the same targets from ranges, and byte-identical
tables; with the time to read each form and to make the range targets.

    python benchmarks/momenta_bench.py [PROBLEM ...] [--table PROBLEM] [--targets 12] [--repeat 3]

PROBLEM: box1l, diamond2l, tth2l_b16, xbox2l2m, box2l (default: all), read
from ../shared/benchmarks/ibp-suite/ (or --suite DIR); a missing folder is
reported and nothing is measured. Each file's header comment gives its
propagators as momenta ("(l1 - l2)^2 - m2") and its targets as
all_indices(top, rmax, smax, dmax); from these a momentum-form file is
written (scalar-product rules with the file's values, the invariant the
suite replaces by one set to 1) with target_ranges, and loaded beside the
original. --table reconstructs the first --targets targets of one problem
from both files and compares the Mathematica files byte for byte. Times are
medians over --repeat runs (the machine may be shared).
"""

from __future__ import annotations

import argparse
import ast
import os
import re
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "benchmarks", "ibp-suite"))
PROBLEMS = ["box1l", "diamond2l", "tth2l_b16", "xbox2l2m", "box2l"]


def momentum_form(path: str) -> tuple[dict, int]:
    """The momentum-form settings of a suite file and the number of its
    preferred masters united into its targets."""
    import tomllib

    with open(path, "rb") as f:
        rows = tomllib.load(f)
    header = [line[1:].strip() for line in open(path) if line.startswith("#")]
    line = next(h for h in header if h.startswith("loop momenta"))
    loop_part, external_part = line.split(";")
    loops = loop_part.split()[2:]
    externals = external_part.split()[2:]
    props = [h.split("   ")[0].strip() for h in header if h.startswith("(")]
    variables = rows.get("variables", [])
    names = set(loops) | set(externals) | set(variables)

    def one(text: str) -> str:   # the invariant the suite set to 1
        return re.sub(r"[A-Za-z_][A-Za-z0-9_]*", lambda m: m.group(0) if m.group(0) in names else "(1)", text)
    props = [one(p) for p in props]
    rules = [[[externals[i], externals[j]], rows["products"][i][j]]
             for i in range(len(externals)) for j in range(i, len(externals))]
    m = re.search(r"all_indices\((\([^)]*\)), rmax=(\d+), smax=(\d+), dmax=(\d+)\)", " ".join(header))
    # the header's top is in the suite's own order; the file's top is that
    # sector in the file's order of propagators
    top = rows.get("top") or ast.literal_eval(m.group(1))
    sector = sum(1 << a for a, x in enumerate(top) if x)
    united = re.search(r"united with the (\d+) preferred", " ".join(header))
    data = {k: rows[k] for k in ("name", "dimension", "top", "dots", "numerators") if k in rows}
    data.update(variables=variables, loop_momenta=loops, external_momenta=externals, propagators=props,
                scalar_products=rules,
                target_ranges=[{"sectors": [sector], "r": int(m.group(2)), "s": int(m.group(3)),
                                "d": int(m.group(4))}])
    return data, int(united.group(1)) if united else 0


def median_time(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        began = time.perf_counter()
        fn()
        times.append(time.perf_counter() - began)
    return statistics.median(times)


def main(argv: list[str] | None = None) -> int:
    import json

    from tarnwick_family import load_family_file, reconstruct_family
    from tarnwick_family.table_formats import to_mathematica

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("problems", nargs="*", default=PROBLEMS)
    parser.add_argument("--suite", default=SUITE)
    parser.add_argument("--table", help="reconstruct part of this problem from both forms")
    parser.add_argument("--targets", type=int, default=12)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args(argv)
    if not os.path.isdir(args.suite):
        print(f"{args.suite} is absent: nothing to measure")
        return 0
    tmp = tempfile.mkdtemp()
    ok = True
    for name in args.problems:
        rows_path = os.path.join(args.suite, f"{name}.toml")
        data, united = momentum_form(rows_path)
        mom_path = os.path.join(tmp, f"{name}.json")
        with open(mom_path, "w") as f:
            json.dump(data, f)
        rows_fam, rows_set = load_family_file(rows_path)
        mom_fam, mom_set = load_family_file(mom_path)
        same = (rows_fam.propagators, rows_fam.masses, rows_fam.products, rows_fam.dimension,
                rows_fam.variables) == (mom_fam.propagators, mom_fam.masses, mom_fam.products, mom_fam.dimension,
                                        mom_fam.variables)
        ranged, listed = set(mom_set["targets"]), set(rows_set["targets"])
        targets_ok = ranged <= listed and len(listed - ranged) <= united
        ok &= same and targets_ok
        t_rows = median_time(lambda: load_family_file(rows_path), args.repeat)
        t_mom = median_time(lambda: load_family_file(mom_path), args.repeat)
        print(f"{name}: family {'identical' if same else 'DIFFERENT'}; {len(ranged):,} range targets, "
              f"{len(listed):,} listed ({len(listed - ranged)} more: preferred masters, {united} united) "
              f"{'ok' if targets_ok else 'MISMATCH'}; reading: rows {t_rows:.3f} s, momenta and ranges "
              f"{t_mom:.3f} s (medians of {args.repeat})")
    if args.table:
        rows_path = os.path.join(args.suite, f"{args.table}.toml")
        data, _ = momentum_form(rows_path)
        rows_fam, s = load_family_file(rows_path)
        data["targets"] = [list(t) for t in s["targets"][:args.targets]]
        del data["target_ranges"]
        mom_path = os.path.join(tmp, f"{args.table}-table.json")
        with open(mom_path, "w") as f:
            json.dump(data, f)
        texts = []
        for path in (rows_path, mom_path):
            fam, st = load_family_file(path)
            began = time.perf_counter()
            table = reconstruct_family(fam, st["top"], st["dots"], st["numerators"], st["targets"][:args.targets],
                                       threads=args.threads)
            texts.append(to_mathematica(table))
            print(f"{args.table} from {'rows' if path == rows_path else 'momenta'}: {len(table.targets)} targets, "
                  f"{len(table.masters)} masters, {time.perf_counter() - began:.1f} s")
        same = texts[0] == texts[1]
        ok &= same
        print(f"{args.table}: Mathematica tables {'byte-identical' if same else 'DIFFERENT'} "
              f"({len(texts[0].encode()):,} bytes)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
