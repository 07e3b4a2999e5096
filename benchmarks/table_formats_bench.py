"""Writing reduction tables: each format's export time, factored and
expanded, and what the factorisation costs:

    python benchmarks/table_formats_bench.py [--table TABLE.json] [--repeats N]

--table: a table that `tarnwick reconstruct -o TABLE.json` wrote (for
instance of ../shared/benchmarks/ibp-suite/diamond2l.toml); without it, the
one-loop box in (s, t, d) with 3 dots and 2 numerator powers is
reconstructed first (a few seconds). Prints the coefficients, the distinct
numerators and denominators, the time to factor each kind once, and the
median over --repeats runs of every exporter."""

from __future__ import annotations

import argparse
import json
import statistics
import time
from types import SimpleNamespace

from tarnwick_family import table_formats
from tarnwick_family.polynomial_factors import PolynomialFactors
from tarnwick_reconstruct import RationalFunction


def box_table():
    from tarnwick_family import Family, reconstruct_family

    box = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
                 masses=[0] * 4, products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
                 dimension="d", variables=["s", "t", "d"], name="box")
    import itertools
    targets = [e for e in itertools.product(range(-2, 4), repeat=4)
               if sum(x for x in e if x > 0) <= 7 and -sum(x for x in e if x < 0) <= 2 and sum(x > 0 for x in e) >= 2]
    return reconstruct_family(box, dots=3, numerators=2, targets=targets)


def load(path: str):
    with open(path) as f:
        doc = json.load(f)
    variables = tuple(doc["variables"])
    table = {tuple(e["target"]): {tuple(c["master"]): RationalFunction.from_json(variables, c)
                                  for c in e["coefficients"]} for e in doc["table"]}
    return SimpleNamespace(family_name=doc["family"], variables=variables,
                           masters=[tuple(m) for m in doc["masters"]], targets=list(table), table=table)


def median_seconds(call, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", help="a JSON table written by tarnwick reconstruct")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    table = load(args.table) if args.table else box_table()
    functions = [c for t in table.targets for c in table.table[t].values()]
    numerators = {c.numerator for c in functions}
    denominators = {c.denominator for c in functions}
    print(f"{table.family_name}: {len(table.targets)} targets, {len(functions)} coefficients in "
          f"{', '.join(table.variables)}; distinct numerators {len(numerators)} (largest "
          f"{max(len(n) for n in numerators)} terms), distinct denominators {len(denominators)}")
    for name, polys, limit in (("denominators", denominators, None),
                               ("numerators", numerators, table_formats.NUMERATOR_TERMS)):
        start = time.perf_counter()
        factors = PolynomialFactors(len(table.variables), limit)
        for p in polys:
            factors(p)
        print(f"factoring the distinct {name} once: {time.perf_counter() - start:.3f} s")
    head = "fam"
    for fmt in ("mathematica", "form", "sympy", "json"):
        factored = median_seconds(lambda: table_formats.export(table, fmt, head=head), args.repeats)
        line = f"{fmt:12} factored {factored:.3f} s"
        if fmt != "json":
            expanded = median_seconds(lambda: table_formats.export(table, fmt, head=head, factored=False),
                                      args.repeats)
            size = len(table_formats.export(table, fmt, head=head)) / len(
                table_formats.export(table, fmt, head=head, factored=False))
            line += f", expanded {expanded:.3f} s; factored text {100 * size:.0f}% of the expanded size"
        print(line)


if __name__ == "__main__":
    main()
