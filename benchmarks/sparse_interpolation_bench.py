"""Evaluations per prime, dense grid against sparse interpolation, on random
sparse rational functions in 4-7 variables (a black box of exact random
functions, evaluated modulo the prime by tarnwick._evaluate_sparse).

    python benchmarks/sparse_interpolation_bench.py [--functions 3] [--seed 1]

Per case: the functions' terms (numerator + denominator of the one with
the most), and the first prime's evaluations of each path."""

from __future__ import annotations

import argparse
import random
import sys
import time
from fractions import Fraction
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import tarnwick  # noqa: E402
from tarnwick_reconstruct import ReconstructionStats, reconstruct  # noqa: E402
from test_reconstruction import random_polynomial  # noqa: E402


def blackbox(functions, n):
    polys = [poly for f in functions for poly in f]

    def f(points, p):
        exps, coeffs, offsets = [], [], [0]
        for poly in polys:
            for e, c in poly.items():
                exps.append(e)
                coeffs.append(c.numerator * pow(c.denominator, -1, p) % p)
            offsets.append(len(coeffs))
        v = tarnwick._evaluate_sparse(p, np.array(exps, dtype=np.int32).reshape(-1, n),
                                      np.array(coeffs, dtype=np.uint64), np.array(offsets, dtype=np.int64),
                                      np.ascontiguousarray(points, dtype=np.uint64))
        num, den = v[:, 0::2], v[:, 1::2]
        out, ok = tarnwick._rational_residues(num.ravel(), den.ravel(), p)
        return out.reshape(num.shape), np.where(ok.reshape(num.shape).all(axis=1), 0, 1).astype(np.uint8)
    return f


CASES = [  # variables, numerator degree, denominator degree, numerator terms, denominator terms
    (4, 8, 6, 12, 6), (4, 12, 8, 20, 8), (5, 8, 6, 12, 6), (5, 12, 8, 20, 8),
    (6, 8, 6, 12, 6), (6, 12, 8, 20, 8), (7, 8, 6, 12, 6), (7, 12, 8, 20, 8),
]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--functions", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    print("n  dn dd  terms | dense evals  s | sparse evals  s | sparse/terms")
    for n, dn, dd, tn, td in CASES:
        rng = random.Random(f"{args.seed} {n} {dn} {dd}")
        functions = [(random_polynomial(rng, n, dn, tn, 1000), random_polynomial(rng, n, dd, td, 1000))
                     for _ in range(args.functions)]
        terms = max(len(a) + len(b) for a, b in functions)
        row = []
        for how in ("dense", "sparse"):
            stats = ReconstructionStats()
            began = time.perf_counter()
            reconstruct(blackbox(functions, n), n, stats=stats, seed=args.seed, interpolation=how)
            row.append((stats.evaluations[0], time.perf_counter() - began))
        print(f"{n}  {dn:2} {dd:2}  {terms:5} | {row[0][0]:11} {row[0][1]:4.1f} | {row[1][0]:12} {row[1][1]:4.1f} |"
              f" {row[1][0] / terms:.1f}", flush=True)


if __name__ == "__main__":
    main()
