"""What checking the seeds costs: learning with and without the widening of
seeds that are too narrow (learn's widen_seeds), on the shipped families and,
when ../shared/benchmarks/ibp-suite/ is there, on its xbox2l2m:

    python benchmarks/seeds_bench.py [--repeat 3] [--suite-seeds 1,3 1,2] [--no-symmetries]

For each family and seeds: the seeds given and those kept, the masters with
the narrow seeds and after widening, whether wider seeds confirmed them, the
learning time without the check, with it (median of --repeat runs; the suite
problem once) and the share of it that went to learning at wider seeds, and
the peak resident memory of the process. Run it under `ulimit -v` on a shared
machine: the suite's check learns 2.5 GB of equations at 3 dots 4 numerators."""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import time
import warnings

from tarnwick_family import SeedsWarning, learn, load_family_file

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED = [os.path.join(HERE, "..", "examples", "doublebox.toml"),
           os.path.join(HERE, "..", "python", "tarnwick_cli", "data", "box.toml"),
           os.path.join(HERE, "..", "python", "tarnwick_cli", "data", "sunrise.toml")]
SUITE = os.path.join(HERE, "..", "..", "shared", "benchmarks", "ibp-suite", "xbox2l2m.toml")


def measure(path: str, dots: int, numerators: int, symmetries: bool, repeat: int) -> None:
    family, settings = load_family_file(path)
    args = (family, settings["top"], dots, numerators, settings["targets"])
    rows = {}
    for widen in (False, True):
        times = []
        for _ in range(repeat):
            began = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", SeedsWarning)
                red = learn(*args, symmetries=symmetries, widen_seeds=widen)
            times.append(time.perf_counter() - began)
        rows[widen] = (red, statistics.median(times))
    (plain, t0), (checked, t1) = rows[False], rows[True]
    print(f"| {family.name} | {dots}, {numerators} | {checked.dots}, {checked.numerators} | {len(plain.masters)} | "
          f"{len(checked.masters)} | {'yes' if checked.masters_confirmed else 'no'} | {t0:.3f} s | {t1:.3f} s | "
          f"{100 * checked.widening_seconds / max(t1, 1e-9):.0f}% | "
          f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024} MB |", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--suite-seeds", nargs="*", default=["1,3", "1,2"],
                        help="dots,numerators for xbox2l2m (none: skip it)")
    parser.add_argument("--no-symmetries", action="store_true")
    args = parser.parse_args()
    symmetries = not args.no_symmetries
    print("| family | seeds given | seeds kept | masters, given seeds | masters, kept | confirmed | "
          "learning | with the check | check's share | peak memory |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for path in SHIPPED:
        _, settings = load_family_file(path)
        measure(path, settings["dots"], settings["numerators"], symmetries, args.repeat)
    if args.suite_seeds and not os.path.exists(SUITE):
        print(f"({SUITE} is absent: the suite's xbox2l2m is not measured)")
        return
    for seeds in args.suite_seeds:
        dots, numerators = map(int, seeds.split(","))
        measure(SUITE, dots, numerators, symmetries, 1)


if __name__ == "__main__":
    main()
