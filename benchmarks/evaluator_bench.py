"""The learned evaluator's cost per point on the public IBP benchmark suite's
problems: per problem, learn once (with symmetries, the seeds of the family
file, as `tarnwick reconstruct` does), then time batches of random points on
one thread and on --threads, and print the program's size by part
(LearnedEvaluator.trace: equations and terms by kind, forward and back
substitution's reductions and multiply-adds, the coefficient program).

    python benchmarks/evaluator_bench.py                          # every problem
    python benchmarks/evaluator_bench.py diamond2l box1l --points 512 --repeat 5
    python benchmarks/evaluator_bench.py xbox2l2m tth2l_b16 --preferred   # onto the .preferred masters
    python benchmarks/evaluator_bench.py --save /tmp/systems      # also write each system's bytes
    python benchmarks/evaluator_bench.py xbox2l2m --preferred --whole-system   # without the selection

The family files are read from ../shared/benchmarks/ibp-suite (next to the
repository; --suite names another folder); a clone of the project alone
does not have them, and the script says so and stops. Times are medians of
--repeat batches, in milliseconds per point; on a shared machine they are
indicative only. --save writes each system's byte form (the part of the
pickled evaluator after its tag and digest) for benchmarks/evaluator_bench.cpp,
which times the same evaluation without Python. --whole-system learns
without the selection of equations by simpler seeds first (the equations the
elimination of the whole system uses, as before it), for a comparison: the
same coefficients from a longer program.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
import warnings

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite")
PROBLEMS = ["diamond2l", "box1l", "tth2l_b16", "xbox2l2m", "box2l"]
STATE_HEADER = 40   # the pickled evaluator's tag (8 bytes) and BLAKE2b-256 digest (32)


def learned(path: str, preferred: bool, whole_system: bool = False):
    import tarnwick
    from tarnwick_family import SeedsWarning, learn, load_family_file
    from tarnwick_family.targets import read_integral_list

    family, settings = load_family_file(path)
    masters = settings.get("preferred_masters", ())
    listed = os.path.splitext(path)[0] + ".preferred"
    if preferred and os.path.exists(listed):
        masters = read_integral_list(listed, family.size, f"{listed}: ")
    plain = tarnwick._learn_reduction
    if whole_system:   # learn() has no switch for it: the binding's argument, for this comparison only
        tarnwick._learn_reduction = lambda *a, **k: plain(*a, **{**k, "select_equations": False})
    try:
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SeedsWarning)
            red = learn(family, settings["top"], settings["dots"], settings["numerators"], settings["targets"],
                        symmetries=True, preferred_masters=masters, widen_seeds=False)
        return red, time.perf_counter() - start
    finally:
        tarnwick._learn_reduction = plain


def per_point(ev, points, prime: int, threads: int, repeat: int) -> float:
    seconds = []
    for _ in range(repeat):
        start = time.perf_counter()
        ev.evaluate(points, prime, threads)
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds) / len(points) * 1e3


def main() -> int:
    import tarnwick

    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("problems", nargs="*", default=PROBLEMS)
    ap.add_argument("--suite", default=SUITE, help="folder of the suite's family files (default ../shared/...)")
    ap.add_argument("--points", type=int, default=256, help="points per batch (default 256)")
    ap.add_argument("--threads", type=int, default=8, help="threads of the parallel batch (default 8)")
    ap.add_argument("--repeat", type=int, default=3, help="batches timed, the median quoted (default 3)")
    ap.add_argument("--preferred", action="store_true", help="onto the masters of each problem's .preferred file")
    ap.add_argument("--save", metavar="DIR", help="write each learned system's bytes to DIR/NAME.sys")
    ap.add_argument("--whole-system", action="store_true",
                    help="learn without the selection of equations (the whole system's elimination's), to compare")
    args = ap.parse_args()
    if not os.path.isdir(args.suite):
        print(f"{os.path.normpath(args.suite)} is absent: the suite's family files are not here, nothing to measure")
        return 1
    prime = tarnwick.WORD_PRIMES[2]
    rng = np.random.default_rng(1)
    print(f"{args.points} random points per batch, median of {args.repeat}; ms per point")
    for name in args.problems:
        path = os.path.join(args.suite, name + ".toml")
        if not os.path.exists(path):
            print(f"{name}: {path} is absent, skipped")
            continue
        red, seconds = learned(path, args.preferred, args.whole_system)
        ev = red.evaluator
        if args.save:
            os.makedirs(args.save, exist_ok=True)
            with open(os.path.join(args.save, name + ".sys"), "wb") as f:
                f.write(ev.__getstate__()[STATE_HEADER:])
        points = rng.integers(0, prime, size=(args.points, ev.variables), dtype=np.uint64)
        ev.evaluate(points[:8], prime, 1)   # the work arrays, once
        one = per_point(ev, points, prime, 1, args.repeat)
        many = per_point(ev, points, prime, args.threads, args.repeat)
        trace = ev.trace
        print(f"{name}: learned in {seconds:.1f} s, {len(red.masters)} masters, {red.outputs} outputs; "
              f"1 thread {one:.3f}, {args.threads} threads {many:.3f} ({one / many:.1f}x); "
              f"{ev.multiplications} multiplications per point")
        print("    " + ", ".join(f"{k} {v}" for k, v in trace.items()))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
