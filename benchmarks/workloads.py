"""Seeded IBP-like workloads for the benchmarks.

Integrals sit on a lattice of exponents (a_1, ..., a_D), 1 <= a_i, with a few
master integrals at the simplest corner. Every other integral secretly equals a
fixed random combination of the masters. Each relation ties a seed point to its
neighbours (the point itself, one exponent raised, one raised and another
lowered), with coefficients chosen so that the hidden solution satisfies it: the
system is consistent, redundant (several relations per seed), and reduces to
exactly the masters, as a real IBP system does, instead of filling in like a
random matrix. More complex integrals (larger exponent sum) get smaller
indices, so the solver expresses them through simpler ones.

Also reads the real systems in ../shared/data when they are there.
"""

from __future__ import annotations

import gzip
import itertools
import os


P = 1000003
SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")


def _inverse(x: np.ndarray) -> np.ndarray:
    import numpy as np  # only the generator needs it: the solvers run without it
    result = np.ones_like(x)
    base = x % P
    e = P - 2
    while e:
        if e & 1:
            result = result * base % P
        base = base * base % P
        e >>= 1
    return result


def _solve_batch(a: np.ndarray, b: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Solves a[i] x = b[i] mod P for a batch of small square systems; returns
    (x, ok) with ok False where a[i] is singular."""
    import numpy as np  # only the generator needs it: the solvers run without it
    a = a.copy() % P
    b = b.copy() % P
    n = a.shape[1]
    ok = np.ones(a.shape[0], dtype=bool)
    for col in range(n):
        pivot = a[:, col, col]
        ok &= pivot != 0
        inv = _inverse(np.where(pivot == 0, 1, pivot))
        a[:, col, :] = a[:, col, :] * inv[:, None] % P
        b[:, col] = b[:, col] * inv % P
        for row in range(n):
            if row == col:
                continue
            f = a[:, row, col][:, None].copy()
            a[:, row, :] = (a[:, row, :] - f * a[:, col, :]) % P
            b[:, row] = (b[:, row] - f[:, 0] * b[:, col]) % P
    return b, ok


def lattice_system(target_equations: int, dims: int = 4, masters: int = 3, seed: int = 1) -> list[dict[int, int]]:
    """About `target_equations` relations on a `dims`-dimensional lattice."""
    import numpy as np  # only the generator needs it: the solvers run without it
    rng = np.random.default_rng(seed)
    per_seed = dims
    # grow the lattice (points with exponent sum <= level) until there are enough seeds
    level = dims
    while True:
        seeds = [p for p in itertools.product(range(1, level + 1), repeat=dims) if sum(p) <= level]
        if len(seeds) * per_seed >= target_equations:
            break
        level += 1
    seeds = seeds[: (target_equations + per_seed - 1) // per_seed]
    shifts = [tuple(0 for _ in range(dims))]
    unit = [tuple(1 if j == i else 0 for j in range(dims)) for i in range(dims)]
    shifts += unit
    shifts += [tuple(u[k] - v[k] for k in range(dims)) for u in unit for v in unit if u != v]
    points = {}
    for s in seeds:
        for d in shifts:
            q = tuple(a + b for a, b in zip(s, d))
            if min(q) >= 1:
                points[q] = None
    ordered = sorted(points, key=lambda q: (-sum(q), q))
    index = {q: i for i, q in enumerate(ordered)}
    n = len(ordered)
    hidden = rng.integers(0, P, size=(n, masters), dtype=np.int64)
    # the simplest points are the masters
    for m in range(masters):
        hidden[n - 1 - m] = 0
        hidden[n - 1 - m, m] = 1

    k = 1 + masters + 3  # terms per relation
    rows = []
    cols = []
    for s in seeds:
        near = [index[tuple(a + b for a, b in zip(s, d))] for d in shifts if min(a + b for a, b in zip(s, d)) >= 1]
        for _ in range(per_seed):
            pick = rng.choice(len(near), size=min(k, len(near)), replace=False)
            cols.append([near[i] for i in pick])
    width = max(len(c) for c in cols)
    cols = [c + [c[0]] * (width - len(c)) for c in cols]  # padded; duplicates cancel below
    cols = np.array(cols, dtype=np.int64)
    free = width - masters
    coeff_free = rng.integers(1, P, size=(len(cols), free), dtype=np.int64)
    v = hidden[cols]  # (B, width, masters)
    rhs = -np.einsum("bf,bfm->bm", coeff_free, v[:, :free, :]) % P
    a = np.transpose(v[:, free:, :], (0, 2, 1))  # (B, masters, masters)
    solved, ok = _solve_batch(a, rhs)
    coeffs = np.concatenate([coeff_free, solved], axis=1)
    for c, w, good in zip(cols.tolist(), coeffs.tolist(), ok.tolist()):
        if not good:
            continue
        eq: dict[int, int] = {}
        for i, x in zip(c, w):
            eq[i] = (eq.get(i, 0) + x) % P
        eq = {i: x for i, x in eq.items() if x}
        if eq:
            rows.append(eq)
    return rows


def shared_system(name: str) -> list[dict[int, int]] | None:
    """One of the real IBP systems in ../shared/data, or None if absent."""
    path = os.path.join(SHARED, f"{name}.eqs.gz")
    if not os.path.exists(path):
        return None
    eqs = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            eqs.append({int(a): int(b) for a, b in (p.split(":") for p in line.split())})
    return eqs
