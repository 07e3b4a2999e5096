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
    wanted = np.asarray(keys, dtype=np.intp)
    for attempt in range(4):
        pts = points(attempt)
        values, status = ev(pts, prime, wanted)   # column i: component keys[i]
        if not np.any(status != 0):
            break
    else:
        return set()
    by_value = values.T.tolist()   # one conversion, not one per candidate
    accepted = set()
    begin = 0
    while begin < len(keys):   # CHECK_CHUNK coefficients (or one candidate) at a time
        end, terms = begin, 0
        while end < len(keys) and (end == begin or terms + _terms(candidates[keys[end]]) <= CHECK_CHUNK):
            terms += _terms(candidates[keys[end]])
            end += 1
        for i in _agreeing(n, prime, [candidates[c] for c in keys[begin:end]], pts, by_value[begin:end]):
            accepted.add(keys[begin + i])
        begin = end
    return accepted


# The most coefficients whose residues and values are worked out at once:
# the copies made for them (about 50 bytes per coefficient) stay near 100 MB
# however many candidates there are (box2l: 57.6 M coefficients).
CHECK_CHUNK = 1 << 21


def _terms(cand: _Candidate) -> int:
    return len(cand.num) + len(cand.den)


def _agreeing(n: int, prime: int, cands: list[_Candidate], pts: np.ndarray, by_value: list) -> list[int]:
    """The indices of the candidates that agree with their values
    `by_value[i]` at `pts` (and whose denominators are defined modulo `prime`)."""
    exps, offsets, fracs = [], [0], []
    for cand in cands:
        for e, fr in ((cand.num_exps, cand.num), (cand.den_exps, cand.den)):
            exps.append(e.reshape(len(fr), n))
            fracs.append(fr)
            offsets.append(offsets[-1] + len(fr))
    # residues of the candidates' coefficients at once
    every = _joined(fracs)
    coeffs, ok = tarnwick._fraction_residues(every.num, every.negative, every.den, prime)
    del every
    unusable = set()   # a denominator divisible by this prime: check with a later one
    bad = np.nonzero(~ok)[0]
    if len(bad):
        poly = np.searchsorted(np.asarray(offsets), bad, side="right") - 1
        unusable = {int(q) // 2 for q in poly}
    pv = tarnwick._evaluate_sparse(prime, np.concatenate(exps).astype(np.int32), coeffs,
                                  np.asarray(offsets, dtype=np.int64), pts)
    out = []
    by_function = pv.T.tolist()
    for i in range(len(cands)):
        if i in unusable:
            continue
        N, D, f = by_function[2 * i], by_function[2 * i + 1], by_value[i]
        if all(d != 0 and (nv - fv * d) % prime == 0 for nv, d, fv in zip(N, D, f)):
            out.append(i)
    return out
