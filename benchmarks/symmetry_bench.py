"""Learning with symmetries on the public suite's problems: the learning time,
the share of it that finds the sectors and builds the symmetry relations,
and the cost of an evaluation point with and without symmetries.

    python benchmarks/symmetry_bench.py [PROBLEM ...] [--threads 8] [--points 64] [--repeat 3]

PROBLEM: box1l, diamond2l, tth2l_b16, xbox2l2m, box2l (default: the first
four), read from ../shared/benchmarks/ibp-suite/ (or --suite DIR); a missing
folder is reported and skipped. Learning uses the file's seeds and targets;
figures are medians over --repeat runs (the machine may be shared). Options
--dots/--numerators override the file's seeds (to follow the search's
growth with the seeds)."""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time

import numpy as np

import tarnwick
from tarnwick_family import learn, load_family_file

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "benchmarks", "ibp-suite"))


def per_point(red, points: int, threads: int, repeat: int) -> float:
    """Median seconds per point of a batch of `points` on `threads` threads."""
    prime = tarnwick.WORD_PRIMES[3]
    rng = np.random.default_rng(1)
    pts = rng.integers(1, prime, size=(points, len(red.variables)), dtype=np.uint64)
    red.evaluate(pts[:8], prime, threads)   # warm the scratch pool
    times = []
    for _ in range(repeat):
        began = time.perf_counter()
        red.evaluate(pts, prime, threads)
        times.append((time.perf_counter() - began) / points)
    return statistics.median(times)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("problems", nargs="*", default=["box1l", "diamond2l", "tth2l_b16", "xbox2l2m"])
    ap.add_argument("--suite", default=SUITE)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--points", type=int, default=64)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dots", type=int)
    ap.add_argument("--numerators", type=int)
    ap.add_argument("--no-plain", action="store_true", help="skip learning without symmetries")
    args = ap.parse_args()
    if not os.path.isdir(args.suite):
        print(f"the suite's family files are not at {args.suite} (a clone alone does not have them)")
        return
    for name in args.problems:
        path = os.path.join(args.suite, name + ".toml")
        if not os.path.exists(path):
            print(f"{name}: no {path}")
            continue
        family, settings = load_family_file(path)
        if args.dots is not None:
            settings["dots"] = args.dots
        if args.numerators is not None:
            settings["numerators"] = args.numerators
        runs = []
        for _ in range(args.repeat):
            began = time.perf_counter()
            red = learn(family, symmetries=True, threads=args.threads, widen_seeds=False, **settings)
            runs.append((time.perf_counter() - began, red.symmetry_seconds))
        total = statistics.median(r[0] for r in runs)
        search = statistics.median(r[1] for r in runs)
        cost = per_point(red, args.points, 1, args.repeat)
        print(f"{name}: dots {settings['dots']} numerators {settings['numerators']}: {len(settings['targets'])} "
              f"targets, {len(red.masters)} masters; learning {total:.2f} s (symmetries {search:.2f} s, "
              f"{100 * search / total:.0f}%), {len(red.unique_sectors)} unique, {len(red.mapped_sectors)} mapped, "
              f"{len(red.zero_sectors)} zero sectors; per point on one thread {1e3 * cost:.2f} ms")
        if not args.no_plain:
            began = time.perf_counter()
            plain = learn(family, symmetries=False, threads=args.threads, widen_seeds=False, **settings)
            took = time.perf_counter() - began
            cost_plain = per_point(plain, args.points, 1, args.repeat)
            print(f"{name}: without symmetries: learning {took:.2f} s, {len(plain.masters)} masters, per point "
                  f"{1e3 * cost_plain:.2f} ms")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
