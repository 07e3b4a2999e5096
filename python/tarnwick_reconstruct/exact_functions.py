"""The accepted candidates as RationalFunctions with integer coefficients."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.rational_function import RationalFunction
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _to_ints


def _integers(cands: list[_Candidate]) -> tuple[list[int], list[int]]:
    """Every function's coefficients over its common denominator with the
    content taken out (the sign still the fractions'): the numerators' and
    the denominators' terms, function after function. Worked out in place
    in the stores of fractions the candidates point into (a candidate's
    denominator follows its numerator there): word-size functions in the
    core on every core, the others with Python integers."""
    C = len(cands)
    num_len = np.fromiter((len(c.num) for c in cands), dtype=np.int64, count=C)
    den_len = np.fromiter((len(c.den) for c in cands), dtype=np.int64, count=C)
    begins = np.fromiter((c.num.begin for c in cands), dtype=np.int64, count=C)
    stores: dict[int, tuple[object, list[int]]] = {}
    for f, c in enumerate(cands):
        assert c.den.store is c.num.store and c.den.begin == c.num.end
        stores.setdefault(id(c.num.store), (c.num.store, []))[1].append(f)
    # each store's integers, laid end to end; `base` says where each function's store starts
    parts, base, at = [], np.zeros(C, dtype=np.int64), 0
    for store, members in stores.values():
        m = np.asarray(members, dtype=np.intp)
        first = begins[m]
        got, fits = tarnwick._integer_coefficients(store.num, store.negative, store.den, first,
                                                    first + num_len[m] + den_len[m])
        wide = m[fits == 0].tolist()
        if wide:
            got = got.astype(object)
            for f in wide:
                a, b = int(begins[f]), int(begins[f] + num_len[f] + den_len[f])
                nums = _to_ints(store.num[a:b], store.negative[a:b])
                dens = _to_ints(store.den[a:b])
                scale = math.lcm(*dens)
                scaled = [v * (scale // q) for v, q in zip(nums, dens)]
                content = math.gcd(*scaled) or 1
                got[a:b] = [v // content for v in scaled]
        parts.append(got)
        base[m] = at
        at += len(got)
    every = parts[0] if len(parts) == 1 else np.concatenate(parts)

    def places(start: np.ndarray, lengths: np.ndarray) -> np.ndarray:
        total = int(lengths.sum())
        offsets = np.cumsum(lengths) - lengths
        return np.repeat(start, lengths) + (np.arange(total) - np.repeat(offsets, lengths))
    first = base + begins
    return every[places(first, num_len)].tolist(), every[places(first + num_len, den_len)].tolist()


def _rows(exps: np.ndarray) -> list[tuple[int, ...]]:
    """The exponent rows as tuples, one tuple per distinct monomial."""
    if len(exps) == 0:
        return []
    n = exps.shape[1]
    base = int(exps.max(initial=0)) + 1
    if n == 0 or base ** n >= 2**62:   # no room for one key per monomial: a tuple per row
        return list(map(tuple, exps.tolist()))
    key = exps @ (base ** np.arange(n, dtype=np.int64))
    if base ** n <= _TABLE_KEYS:   # few possible monomials: a table of them, no sort
        at = np.full(base ** n, -1, dtype=np.int64)
        at[key] = np.arange(len(key))   # some row of each monomial
        first = at[at >= 0]
        inverse = np.empty(base ** n, dtype=np.int64)
        inverse[key[first]] = np.arange(len(first))
        inverse = inverse[key]
    else:
        unique, first, inverse = np.unique(key, return_index=True, return_inverse=True)
    shared = list(map(tuple, exps[first].tolist()))
    return list(map(shared.__getitem__, inverse.tolist()))


# Monomials up to which _rows looks them up in a table (8 bytes each) instead of sorting.
_TABLE_KEYS = 1 << 22


def _functions(variables: Sequence[str], cands: list[_Candidate], lift=None) -> list[RationalFunction]:
    """The accepted candidates as RationalFunctions with integer coefficients.
    Works on all terms of all functions at once: concatenated exponent arrays,
    an optional change of variables (`lift`), one sort into canonical order."""
    C = len(cands)
    n = cands[0].num_exps.shape[1] if C else 0

    def gather(part):
        sizes = [len(getattr(c, part)) for c in cands]
        lengths = np.fromiter(sizes, dtype=np.int64, count=C)
        exps = (np.concatenate([getattr(c, part + "_exps").reshape(k, n) for c, k in zip(cands, sizes)])
                if C else np.zeros((0, n)))
        comp = np.repeat(np.arange(C), lengths)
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
    n_rows, d_rows = _rows(ne), _rows(de)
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
