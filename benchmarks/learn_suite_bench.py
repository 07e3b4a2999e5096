"""Learning alone on the public IBP benchmark suite's problems, as the
command line learns (symmetries, preferred masters from the family file,
seeds widened until the masters are stable): per problem the targets,
masters, outputs, the seeds kept, and the seconds of the learning, of its
symmetry search (finding sectors, maps and their relations, for the kept
learning), of the widening (what the checks at wider seeds add after it)
and of learn_reduction's stages, with the peak resident memory.

    python benchmarks/learn_suite_bench.py                      # every problem, median of 3
    python benchmarks/learn_suite_bench.py box1l diamond2l --repeat 5 --threads 8
    python benchmarks/learn_suite_bench.py --suite /path/to/ibp-suite

The family files are read from ../shared/benchmarks/ibp-suite (next to the
repository; --suite names another folder); a clone of the project alone does
not have them, and the script says so and stops. Each run is a subprocess
under `ulimit -v` (--memory-limit, KiB) and a timeout. Times are medians over
--repeat runs; on a shared machine they are indicative only. --whole-system
learns without the selection of equations by simpler seeds first (as before
it), to compare its cost.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite")
PROBLEMS = ["diamond2l", "box1l", "tth2l_b16", "xbox2l2m", "box2l"]

CHILD = r"""
import json, resource, sys, time, warnings
from tarnwick_family import learn, load_family_file
if sys.argv[3] == "whole":   # learn() has no switch for it: the binding's argument, for the comparison only
    import tarnwick
    plain = tarnwick._learn_reduction
    tarnwick._learn_reduction = lambda *a, **k: plain(*a, **{**k, "select_equations": False})
family, s = load_family_file(sys.argv[1])
began = time.perf_counter()
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    red = learn(family, s["top"], s["dots"], s["numerators"], s["targets"], symmetries=True,
                preferred_masters=s["preferred_masters"], threads=int(sys.argv[2]))
seconds = time.perf_counter() - began
print(json.dumps({"targets": len(red.targets), "masters": len(red.masters), "outputs": red.outputs,
                  "dots": red.dots, "numerators": red.numerators, "confirmed": red.masters_confirmed,
                  "learning": seconds, "symmetries": red.symmetry_seconds, "widening": red.widening_seconds,
                  "stages": red.stage_seconds,
                  "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
"""


def run(path: str, threads: int, memory: int, timeout: float, whole: bool = False) -> dict | None:
    def limit() -> None:
        resource.setrlimit(resource.RLIMIT_AS, (memory * 1024, memory * 1024))
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, path, str(threads), "whole" if whole else "selected"], capture_output=True, text=True,
                           timeout=timeout, preexec_fn=limit)
    except subprocess.TimeoutExpired:
        print(f"  timed out after {timeout:.0f} s")
        return None
    if p.returncode != 0:
        print("  failed: " + (p.stderr.strip().splitlines() or ["?"])[-1])
        return None
    return json.loads(p.stdout.strip().splitlines()[-1])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("problems", nargs="*", default=PROBLEMS)
    ap.add_argument("--suite", default=SUITE)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--memory-limit", type=int, default=6_000_000, help="KiB (default 6,000,000)")
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--whole-system", action="store_true",
                    help="learn without the selection of equations by simpler seeds first, to compare")
    args = ap.parse_args()
    if not os.path.isdir(args.suite):
        print(f"{os.path.normpath(args.suite)} is absent: the suite's family files are not here, nothing to measure")
        return
    for name in args.problems:
        path = os.path.join(args.suite, name + ".toml")
        if not os.path.exists(path):
            print(f"{name}: no family file {path}")
            continue
        runs = [r for r in (run(path, args.threads, args.memory_limit, args.timeout, args.whole_system)
                                  for _ in range(args.repeat)) if r]
        if not runs:
            continue
        med = {k: statistics.median(r[k] for r in runs) for k in ("learning", "symmetries", "widening", "peak_mb")}
        stages = {k: statistics.median(r["stages"].get(k, 0.0) for r in runs) for k in runs[0]["stages"]}
        r = runs[0]
        print(f"{name}: {r['targets']:,} targets, {r['masters']} masters, {r['outputs']:,} outputs, seeds dots "
              f"{r['dots']} numerators {r['numerators']} ({'confirmed' if r['confirmed'] else 'not confirmed'}); "
              f"learning {med['learning']:.2f} s (symmetries {med['symmetries']:.2f} s, widening "
              f"{med['widening']:.2f} s; " + ", ".join(f"{k} {v:.2f} s" for k, v in stages.items()) +
              f"), peak {med['peak_mb']:.0f} MB, median of {len(runs)}, {args.threads} threads")


if __name__ == "__main__":
    main()
