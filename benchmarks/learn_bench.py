"""Learning and learned evaluation on the two-loop planar double box (all
sectors, 1 dot, 1 numerator: about 142k equations) in (s, t, d), over a 63-bit
prime:

    python benchmarks/learn_bench.py [--points 64]

Reports learning time (the first in the process and the best of three, by
stage: generation and ordering of the equations, the recorded elimination,
selection of what the targets need), equations and integrals generated and kept, masters,
time per point on one thread and on all cores (best of three batches), field multiplications per
point, and the evaluator's memory, for ten top-sector targets and for every
integral of the top sector with at most one dot or numerator (the full-system
case: every equation reachable). Also times reduce_ibps at 1000003 on the
same system for comparison."""

from __future__ import annotations

import argparse
import os
import pickle
import resource
import time

import numpy as np

import tarnwick
from tarnwick_family import Family, learn, reduce_family

DOUBLE_BOX = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
    dimension="d", variables=["s", "t", "d"], name="double box")

TOP = (1, 1, 1, 1, 1, 1, 1, 0, 0)


def ten_targets():
    out = [TOP]
    for a in range(7):
        e = list(TOP)
        e[a] = 2
        out.append(tuple(e))
    for a in (7, 8):
        e = list(TOP)
        e[a] = -1
        out.append(tuple(e))
    return out


def rss_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def measure(name, targets, points):
    # the first learning in the process, then the best of three with the
    # stages of that best one
    runs = []
    for _ in range(3):
        t0 = time.perf_counter()
        # every sector as top (the default before seeds followed the targets' sectors)
        red = learn(DOUBLE_BOX, [1] * 9, dots=1, numerators=1, targets=targets, widen_seeds=False)
        runs.append((time.perf_counter() - t0, red))
    first = runs[0][0]
    t_learn, red = min(runs, key=lambda r: r[0])
    st = red.stage_seconds
    stages = " + ".join(f"{st[k]:.3f}" for k in ("generation", "ordering", "elimination", "selection"))
    ev = red.evaluator
    prime = tarnwick.WORD_PRIMES[7]
    rng = np.random.default_rng(1)
    pts = rng.integers(1, 2**62, size=(points, 3), dtype=np.uint64) % np.uint64(prime)
    red.evaluate(pts[:2], prime, threads=1)  # warm

    def per_point(threads):   # best of three batches: this machine's speed varies
        best = None
        for _ in range(3):
            t0 = time.perf_counter()
            _, status = red.evaluate(pts, prime, threads=threads)
            took = (time.perf_counter() - t0) / points
            best = took if best is None else min(best, took)
        return best, status
    one, st1 = per_point(1)
    both, st2 = per_point(0)
    size = len(pickle.dumps(ev)) / 2**20
    print(f"| {name} | {first:.3f} s | {t_learn:.3f} s = {stages} (+ {t_learn - sum(st.values()):.3f}) | "
          f"{ev.generated_equations:,} / {ev.generated_integrals:,} | "
          f"{ev.independent_equations:,} | {ev.equations:,} / {ev.integrals:,} | {len(red.masters)} | "
          f"{one * 1e3:.2f} ms | {both * 1e3:.2f} ms ({one / both:.2f}x) | {ev.multiplications:,} | {size:.1f} MB | "
          f"{int((st1 != 0).sum() + (st2 != 0).sum())} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=int, default=64)
    args = parser.parse_args()
    print("| targets | learning, first | learning, best of 3 = generation + ordering + elimination + selection "
          "(+ Python) | generated equations / integrals | independent | kept equations / integrals | "
          "masters | per point, 1 thread | per point, 2 threads | multiplications per point | evaluator size | bad points |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    measure("10 top-sector", ten_targets(), args.points)
    numeric = DOUBLE_BOX.at({"s": 13, "t": 17, "d": 424242})
    seeds = tarnwick.seed_integrals([1] * 9, 1, 1)
    ints, eqs = numeric.ibp_system(seeds)
    # every seed integral the seeds reduce to masters: (nearly) every equation is needed
    full = reduce_family(numeric, dots=1, numerators=1)
    everything = [e for e in seeds if (e in full.table and full.entry_complete[e]) or e in full.masters]
    measure(f"all {len(everything):,} reducible seed integrals", everything, max(32, args.points // 2))
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        tarnwick.reduce_ibps(eqs, False)
        times.append(time.perf_counter() - t0)
    print(f"\nreduce_ibps at 1000003 on the same {len(eqs):,} equations: {min(times):.3f} s (best of 3); "
          f"peak RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    main()
