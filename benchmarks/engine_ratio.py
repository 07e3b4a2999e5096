"""How much faster reduce_ibps is than the round engine on one system, measured
in one process with the calls interleaved (so both see the same machine):

    python benchmarks/engine_ratio.py [doublebox|sunrise] [--rounds N]

The round engine runs as solve_ibps(eqs, True), its progress text sent to
/dev/null. Needs ../shared/data; says so and stops when it is absent.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("system", nargs="?", default="doublebox")
    parser.add_argument("--rounds", type=int, default=4, help="round-engine calls (two reduce_ibps calls each)")
    args = parser.parse_args()
    sys.path.insert(0, HERE)
    import workloads

    eqs = workloads.shared_system(args.system)
    if eqs is None:
        print(f"../shared/data/{args.system}.eqs.gz is absent: nothing to measure")
        return
    import tarnwick

    fast, rounds = [], []
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1)

    def timed(call, into):
        start = time.perf_counter()
        result = call()
        into.append(time.perf_counter() - start)
        del result

    for _ in range(args.rounds):
        timed(lambda: tarnwick.reduce_ibps(eqs, False), fast)
        sys.stdout.flush()
        os.dup2(devnull, 1)
        try:
            timed(lambda: tarnwick.solve_ibps(eqs, True), rounds)
        finally:
            os.dup2(saved, 1)
        timed(lambda: tarnwick.reduce_ibps(eqs, False), fast)
    fast.sort()
    rounds.sort()
    print("reduce_ibps:", " ".join(f"{t:.3f}" for t in fast), "s")
    print("round engine (solve_ibps(eqs, True)):", " ".join(f"{t:.2f}" for t in rounds), "s")
    print(f"ratio of medians {rounds[len(rounds) // 2] / fast[len(fast) // 2]:.1f}, of bests {rounds[0] / fast[0]:.1f}")


if __name__ == "__main__":
    main()
