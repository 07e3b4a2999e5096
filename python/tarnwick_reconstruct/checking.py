"""Candidates checked against the black box at fresh random points of a prime
that did not make them."""

from __future__ import annotations

import random
from typing import Callable

import numpy as np

import tarnwick
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _joined


def _check_points(seed: int, k: int, attempt: int, n: int, prime: int, count: int) -> np.ndarray:
    rng = random.Random(f"tarnwick check {seed} {k} {attempt}")
    return np.asarray([[rng.randrange(prime) for _ in range(n)] for _ in range(count)],
                      dtype=np.uint64).reshape(count, n)


def _check(ev: Evaluations, n: int, prime: int, candidates: dict[int, _Candidate],
           points: Callable[[int], np.ndarray]) -> set[int]:
    """The components whose candidates agree with the black box at fresh
    random points modulo `prime`: points(attempt) gives them, and a later
    attempt is made when a point is flagged."""
    if not candidates:
        return set()
    keys = sorted(candidates)
    exps, offsets, fracs = [], [0], []
    for c in keys:
        cand = candidates[c]
        for e, fr in ((cand.num_exps, cand.num), (cand.den_exps, cand.den)):
            exps.append(e.reshape(len(fr), n))
            fracs.append(fr)
            offsets.append(offsets[-1] + len(fr))
    # residues of every candidate's coefficients at once
    every = _joined(fracs)
    coeffs, ok = tarnwick._fraction_residues(every.num, every.negative, every.den, prime)
    unusable = set()   # a denominator divisible by this prime: check with a later one
    bad = np.nonzero(~ok)[0]
    if len(bad):
        poly = np.searchsorted(np.asarray(offsets), bad, side="right") - 1
        unusable = {keys[int(q) // 2] for q in poly}
    wanted = np.asarray(keys, dtype=np.intp)
    for attempt in range(4):
        pts = points(attempt)
        values, status = ev(pts, prime, wanted)   # column i: component keys[i]
        if not np.any(status != 0):
            break
    else:
        return set()
    pv = tarnwick._evaluate_sparse(prime, np.concatenate(exps).astype(np.int32), coeffs,
                                  np.asarray(offsets, dtype=np.int64), pts)
    accepted = set()
    by_function, by_value = pv.T.tolist(), values.T.tolist()   # one conversion, not one per candidate
    for i, c in enumerate(keys):
        if c in unusable:
            continue
        N, D, f = by_function[2 * i], by_function[2 * i + 1], by_value[i]
        if all(d != 0 and (nv - fv * d) % prime == 0 for nv, d, fv in zip(N, D, f)):
            accepted.add(c)
    return accepted
