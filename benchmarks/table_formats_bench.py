"""Writing reduction tables: each format's time to write the file, factored
and expanded, in one process and with worker processes, what the
factorisation costs, and the memory writing adds:

    python benchmarks/table_formats_bench.py [--table TABLE.json | --problem NAME] [--repeats N] [--workers N]

--table: a table that `tarnwick reconstruct -o TABLE.json` wrote.
--problem: a problem of the public IBP suite (diamond2l, box1l, ...): its
family file is read from ../shared/benchmarks/ibp-suite (next to the
repository; --suite names another folder), reconstructed once through the
command line (8 threads, half a minute or more) and its table kept in
--cache (default: the temporary folder), so that later runs only load it.
A clone of the project alone does not have the suite: the script says so
and stops. Without either, the one-loop box in (s, t, d) with 3 dots and 2
numerator powers is reconstructed first (a few seconds).

Prints the coefficients, the distinct numerators and denominators, the time
to factor each kind once in one process, then per format the median over
--repeats runs of writing the file (write_table) with --workers processes
and with one, and how far writing raised this process's peak resident
memory. On a shared machine the times are indicative only."""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from types import SimpleNamespace

from tarnwick_family import table_formats
from tarnwick_family.polynomial_factors import PolynomialFactors
from tarnwick_family.polynomial_texts import available_workers
from tarnwick_reconstruct import RationalFunction

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.normpath(os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite"))
EXTENSIONS = {"mathematica": ".m", "form": ".frm", "sympy": ".txt", "json": ".json"}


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
    """A table that `tarnwick reconstruct -o TABLE.json` wrote (its integer terms read as they are),
    equal numerators (and denominators) one object, as in the tables the reconstruction returns."""
    with open(path) as f:
        doc = json.load(f)
    variables = tuple(doc["variables"])
    shared: dict = {}

    def function(c):
        f = RationalFunction.from_integers(variables, {tuple(e): int(x) for e, x in c["numerator"]},
                                           {tuple(e): int(x) for e, x in c["denominator"]})
        f.numerator = shared.setdefault(f.numerator, f.numerator)
        f.denominator = shared.setdefault(f.denominator, f.denominator)
        return f

    table = {tuple(e["target"]): {tuple(c["master"]): function(c) for c in e["coefficients"]} for e in doc["table"]}
    return SimpleNamespace(family_name=doc["family"], variables=variables,
                           masters=[tuple(m) for m in doc["masters"]], targets=list(table), table=table)


def suite_table(problem: str, suite: str, cache: str) -> str | None:
    """The path of the problem's JSON table, reconstructed first if it is not in `cache`; None when the
    suite is absent."""
    source = os.path.join(suite, f"{problem}.toml")
    if not os.path.isdir(suite):
        print(f"{suite} is absent (the public IBP suite's family files): nothing to measure")
        return None
    if not os.path.exists(source):
        print(f"{source} is absent: the suite has no problem {problem!r}")
        return None
    path = os.path.join(cache, f"tarnwick-table-{problem}.json")
    if not os.path.exists(path):
        print(f"reconstructing {problem} once into {path} (8 threads) ...", flush=True)
        subprocess.run([sys.executable, "-m", "tarnwick_cli", "reconstruct", source, "--threads", "8", "--show", "0",
                        "--no-checkpoint", "-q", "-o", path], check=True)
    return path


def median_seconds(call, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--table", help="a JSON table written by tarnwick reconstruct")
    source.add_argument("--problem", help="a problem of the IBP suite, e.g. diamond2l or box1l")
    parser.add_argument("--suite", default=SUITE, help="the suite's folder (default: ../shared/benchmarks/ibp-suite)")
    parser.add_argument("--cache", default=tempfile.gettempdir(), help="where a suite problem's table is kept")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--workers", type=int, default=None, help="processes for writing (default: all processors)")
    parser.add_argument("--formats", default=",".join(EXTENSIONS), help="comma-separated, of " + ", ".join(EXTENSIONS))
    args = parser.parse_args()
    path = args.table
    if args.problem:
        path = suite_table(args.problem, args.suite, args.cache)
        if path is None:
            return
    start = time.perf_counter()
    table = load(path) if path else box_table()
    print(f"table {'loaded' if path else 'reconstructed'} in {time.perf_counter() - start:.1f} s; "
          f"peak resident memory {peak_mib():.0f} MiB")
    functions = [c for t in table.targets for c in table.table[t].values()]
    numerators = {c.numerator for c in functions}
    denominators = {c.denominator for c in functions}
    print(f"{table.family_name}: {len(table.targets)} targets, {len(functions)} coefficients in "
          f"{', '.join(table.variables)}; distinct numerators {len(numerators)} (largest "
          f"{max(len(n) for n in numerators)} terms), distinct denominators {len(denominators)}")
    for name, polys, limit, trial in (("denominators", denominators, None, True),
                                      ("numerators", numerators, table_formats.NUMERATOR_TERMS, False)):
        start = time.perf_counter()
        factors = PolynomialFactors(len(table.variables), limit, trial_division=trial)
        for p in polys:
            factors(p)
        print(f"factoring the distinct {name} once in one process: {time.perf_counter() - start:.3f} s")
    workers = args.workers or available_workers()
    out = tempfile.mkdtemp(prefix="tarnwick-tables-")
    head = "fam"
    for fmt in args.formats.split(","):
        file = os.path.join(out, "table" + EXTENSIONS[fmt])
        line = f"{fmt:12}"
        for factored in ((True, False) if fmt != "json" else (True,)):
            before = peak_mib()
            many = median_seconds(lambda: table_formats.write_table(table, file, head=head, factored=factored,
                                                                    workers=workers), args.repeats)
            raised = peak_mib() - before
            one = median_seconds(lambda: table_formats.write_table(table, file, head=head, factored=factored,
                                                                   workers=1), args.repeats)
            line += (f" {'factored' if factored else 'expanded'} {many:.3f} s with {workers} workers, "
                     f"{one:.3f} s in one ({os.path.getsize(file) / 2 ** 20:.1f} MiB, peak +{raised:.0f} MiB);")
        print(line.rstrip(";"), flush=True)


if __name__ == "__main__":
    main()
