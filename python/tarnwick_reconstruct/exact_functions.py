"""The accepted candidates as RationalFunctions with integer coefficients."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.rational_function import RationalFunction
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _joined, _to_ints


def _integers(cands: list[_Candidate]) -> tuple[list[int], list[int]]:
    """Every function's coefficients over its common denominator with the
    content taken out (the sign still the fractions'): the numerators' and
    the denominators' terms, function after function. Word-size functions
    in the core, on every core; the others with Python integers."""
    C = len(cands)
    num_len = np.fromiter((len(c.num) for c in cands), dtype=np.int64, count=C)
    den_len = np.fromiter((len(c.den) for c in cands), dtype=np.int64, count=C)
    every = _joined([p for c in cands for p in (c.num, c.den)])
    bounds = np.concatenate([[0], np.cumsum(num_len + den_len)]).astype(np.int64)
    coeffs, fits = tarnwick._integer_coefficients(every.num, every.negative, every.den, bounds)
    total = int(bounds[-1])
    comp = np.repeat(np.arange(C), num_len + den_len)
    is_num = (np.arange(total) - bounds[:-1][comp]) < num_len[comp]
    wide = np.flatnonzero(fits == 0).tolist()
    if not wide:
        return coeffs[is_num].tolist(), coeffs[~is_num].tolist()
    values = np.empty(total, dtype=object)
    values[:] = coeffs.tolist()
    for f in wide:
        a, b = int(bounds[f]), int(bounds[f + 1])
        nums = _to_ints(every.num[a:b], every.negative[a:b])
        dens = _to_ints(every.den[a:b])
        scale = math.lcm(*dens)
        scaled = [v * (scale // q) for v, q in zip(nums, dens)]
        content = math.gcd(*scaled) or 1
        values[a:b] = [v // content for v in scaled]
    return values[is_num].tolist(), values[~is_num].tolist()


def _functions(variables: Sequence[str], cands: list[_Candidate], lift=None) -> list[RationalFunction]:
    """The accepted candidates as RationalFunctions with integer coefficients.
    Works on all terms of all functions at once: concatenated exponent arrays,
    an optional change of variables (`lift`), one sort into canonical order."""
    C = len(cands)
    n = cands[0].num_exps.shape[1] if C else 0

    def gather(part):
        exps = (np.concatenate([getattr(c, part + "_exps").reshape(len(getattr(c, part)), n) for c in cands])
                if C else np.zeros((0, n)))
        comp = np.repeat(np.arange(C), [len(getattr(c, part + "_exps")) for c in cands])
        return exps.astype(np.int64), comp
    ne, nc = gather("num")
    de, dc = gather("den")
    nv, dv = _integers(cands) if C else ([], [])
    if lift is not None:
        ne, de = lift(ne, nc, de, dc)
    out_n = ne.shape[1]

    def order(exps, comp):   # component, then ascending total degree, then descending exponents
        keys = [-exps[:, i] for i in range(out_n - 1, -1, -1)] + [exps.sum(axis=1), comp]
        return np.lexsort(keys) if len(exps) else np.arange(0)
    if lift is not None:   # the grid gives each function's terms in this order; a change of variables may not keep it
        on, od = order(ne, nc), order(de, dc)
        ne, nc, de, dc = ne[on], nc[on], de[od], dc[od]
        nv = [nv[i] for i in on.tolist()]
        dv = [dv[i] for i in od.tolist()]
    # one tuple per distinct monomial, shared by every function that has it
    # (a table has far fewer monomials than terms)
    shared: dict[tuple[int, ...], tuple[int, ...]] = {}
    intern = shared.setdefault
    n_rows = [intern(e, e) for e in map(tuple, ne.tolist())]
    d_rows = [intern(e, e) for e in map(tuple, de.tolist())]
    n_bounds = np.searchsorted(nc, np.arange(C + 1)).tolist()
    d_bounds = np.searchsorted(dc, np.arange(C + 1)).tolist()
    out = []
    variables = tuple(variables)
    made = RationalFunction._content_free
    for c in range(C):
        a, b = n_bounds[c], n_bounds[c + 1]
        e, f = d_bounds[c], d_bounds[c + 1]
        # (no zero coefficients: each is a fraction from a nonzero residue)
        out.append(made(variables, tuple(zip(n_rows[a:b], nv[a:b])), tuple(zip(d_rows[e:f], dv[e:f]))))
    return out
