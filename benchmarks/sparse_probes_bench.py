"""Evaluations per prime of the sparse path on black boxes with known terms,
shaped as reduction coefficients are: a denominator that is a product of
factors (linear in d, linear and quadratic in the kinematic variables,
raised to powers), a numerator of random terms whose degree in each
variable is capped below its total degree (as d's is), in 4-7 variables.

    python benchmarks/sparse_probes_bench.py [--functions 4] [--seed 1] [--dense]

Per case: the terms of the largest function (numerator + denominator, as
reconstructed), and the first prime's evaluations of the sparse path
without the lines per variable, with the degree bounds in each variable
from them (tarnwick_reconstruct.variable_degrees), and with the
denominators' one-variable factors divided out as well
(tarnwick_reconstruct.variable_factors); and of the dense grid (--dense,
where its bound is below 300,000 points). Evaluating the black box costs
nothing here: the counts are the algorithm's alone."""

from __future__ import annotations

import argparse
import math
import random
import sys
import time
from fractions import Fraction
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarnwick  # noqa: E402
import tarnwick_reconstruct.sparse_grid as sparse_grid  # noqa: E402
from tarnwick_reconstruct import ReconstructionStats, reconstruct  # noqa: E402
from tarnwick_reconstruct.interpolation import _dense_bound  # noqa: E402
from sparse_interpolation_bench import blackbox  # noqa: E402


def _mul(a: dict, b: dict) -> dict:
    out: dict = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return {e: c for e, c in out.items() if c != 0}


def _unit(n: int, i: int) -> tuple:
    return tuple(1 if j == i else 0 for j in range(n))


def coefficient_like(rng: random.Random, n: int, dn: int, caps: list[int], terms: int, factors: int) -> tuple[dict, dict]:
    """(numerator, denominator): `terms` random monomials of total degree <=
    dn with the degree in x_i at most caps[i]; a denominator of `factors`
    factors: (a d + b) in the last variable, x_i, x_i + x_j - x_k, or
    x_i x_j + x_k (each to a power up to 2)."""
    num: dict = {}
    zero = (0,) * n
    while len(num) < terms:
        e = [0] * n
        for _ in range(rng.randint(0, dn)):
            i = rng.randrange(n)
            if e[i] < caps[i]:
                e[i] += 1
        num[tuple(e)] = Fraction(rng.randint(1, 1000) * rng.choice([-1, 1]), rng.randint(1, 30))
    den: dict = {zero: Fraction(1)}
    kin = list(range(n - 1))
    for _ in range(factors):
        kind = rng.randrange(4)
        if kind == 0:
            f = {_unit(n, n - 1): Fraction(rng.randint(1, 3)), zero: Fraction(-rng.randint(1, 12))}
        elif kind == 1:
            f = {_unit(n, rng.choice(kin)): Fraction(1)}
        elif kind == 2 and len(kin) >= 3:
            i, j, k = rng.sample(kin, 3)
            f = {_unit(n, i): Fraction(1), _unit(n, j): Fraction(1), _unit(n, k): Fraction(-1)}
        else:
            i, j, k = (rng.sample(kin, 3) if len(kin) >= 3 else [kin[0]] * 3)
            f = {tuple(a + b for a, b in zip(_unit(n, i), _unit(n, j))): Fraction(1), _unit(n, k): Fraction(1)}
        for _ in range(rng.randint(1, 2)):
            den = _mul(den, f)
    return num, den


CASES = [  # variables, numerator degree, per-variable caps (d last), numerator terms, denominator factors
    (4, 14, [6, 6, 6, 4], 60, 4),
    (5, 14, [5, 5, 5, 5, 4], 80, 4),
    (6, 16, [4, 4, 4, 4, 4, 5], 120, 5),
    (7, 18, [4, 4, 4, 4, 4, 4, 6], 150, 5),
    (7, 20, [3, 3, 3, 3, 3, 3, 6], 300, 6),
]


def _no_factors(prime, ts, bases, lines):
    C, n = len(lines[0][0][0]), len(lines)
    return ([], [0], [], [0] * (C + 1), []), np.zeros((C, n), dtype=np.int32)


def _run(functions, n: int, seed: int, how: str, lines: bool = True, factors: bool = True) -> tuple[int, float]:
    """First prime's evaluations and seconds; lines=False: without the lines per
    variable (no bounds, no factors); factors=False: bounds only."""
    stats = ReconstructionStats()
    began = time.perf_counter()
    kept = sparse_grid.axis_lines, sparse_grid.one_variable_factors
    if not lines:
        sparse_grid.axis_lines = lambda *a, **k: None
    if not factors:
        sparse_grid.one_variable_factors = _no_factors
    try:
        reconstruct(blackbox(functions, n), n, stats=stats, seed=seed, interpolation=how, max_primes=20)
    finally:
        sparse_grid.axis_lines, sparse_grid.one_variable_factors = kept
    return stats.evaluations[0], time.perf_counter() - began


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--functions", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dense", action="store_true", help="the dense grid as well, where it is affordable")
    args = ap.parse_args()
    print("n  dn  terms | sparse: no lines per variable | degree bounds      | bounds + factors   | ratio | dense")
    for n, dn, caps, tn, factors in CASES:
        rng = random.Random(f"{args.seed} {n} {dn} {tn}")
        functions = [coefficient_like(rng, n, dn, caps, tn, factors) for _ in range(args.functions)]
        terms = max(len(a) + len(b) for a, b in functions)
        plain = _run(functions, n, args.seed, "sparse", lines=False)
        bounds = _run(functions, n, args.seed, "sparse", factors=False)
        both = _run(functions, n, args.seed, "sparse")
        dense = ""
        top_n = max(max(sum(e) for e in a) for a, _ in functions)
        top_d = max(max(sum(e) for e in b) for _, b in functions)
        if args.dense and _dense_bound(top_n, top_d, n - 1) < 300_000:
            got = _run(functions, n, args.seed, "dense")
            dense = f"{got[0]:9} {got[1]:5.1f} s"
        print(f"{n}  {dn:2} {terms:6} | {plain[0]:20} {plain[1]:5.1f} s | {bounds[0]:9} {bounds[1]:5.1f} s | "
              f"{both[0]:9} {both[1]:5.1f} s | {both[0] / plain[0]:.2f}  | {dense}", flush=True)


if __name__ == "__main__":
    main()
