"""The accepted candidates as RationalFunctions with integer coefficients."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.rational_function import RationalFunction
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _to_ints


def _integers(cands: list[_Candidate]) -> tuple[np.ndarray, np.ndarray]:
    """Every function's coefficients over its common denominator with the
    content taken out (the sign still the fractions'): the numerators' and
    the denominators' terms, function after function. Worked out in place
    in the stores of fractions the candidates point into (a candidate's
    denominator follows its numerator there): word-size functions in the
    core on every core, the others with Python integers. Arrays of int64,
    or of Python integers (dtype object) where some do not fit a word."""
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
    first = base + begins
    return every[_places(first, num_len)], every[_places(first + num_len, den_len)]


def _places(start: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    """The indices start[i], ..., start[i] + lengths[i] - 1, i after i."""
    total = int(lengths.sum())
    offsets = np.cumsum(lengths) - lengths
    return np.repeat(start, lengths) + (np.arange(total) - np.repeat(offsets, lengths))


def _rows(exps: np.ndarray) -> tuple[list[tuple[int, ...]], np.ndarray]:
    """The distinct exponent rows as tuples, and for each row the index of
    its tuple (equal rows, equal index)."""
    if len(exps) == 0:
        return [], np.zeros(0, dtype=np.int64)
    n = exps.shape[1]
    base = int(exps.max(initial=0)) + 1
    if n == 0 or base ** n >= 2**62:   # no room for one key per monomial: the rows themselves sorted
        unique, inverse = np.unique(exps, axis=0, return_inverse=True)
        return list(map(tuple, unique.tolist())), inverse.reshape(-1).astype(np.int64)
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
    return list(map(tuple, exps[first].tolist())), inverse.reshape(-1).astype(np.int64)


# Monomials up to which _rows looks them up in a table (8 bytes each) instead of sorting.
_TABLE_KEYS = 1 << 22


# The most terms (numerators' and denominators') made into RationalFunctions
# at once: the arrays worked on (about 200 bytes per term) stay near 400 MB
# whatever the table's size (box2l: 57.6 M terms).
FUNCTION_CHUNK = 1 << 21


class _Shared:
    """What the chunks of one table share: one tuple per distinct monomial,
    numbered in the order first met (the ids the polynomials' hashes are
    made of), and the distinct polynomials by (length, hash)."""

    def __init__(self):
        self.rows: list[tuple[int, ...]] = []
        self.ids: dict[tuple[int, ...], int] = {}
        self.polys: dict[tuple[int, int], tuple] = {}

    def numbered(self, rows: list[tuple[int, ...]], ids: np.ndarray) -> np.ndarray:
        """`ids` into `rows` as ids into self.rows (the rows not there yet added)."""
        at = np.empty(len(rows), dtype=np.int64)
        for k, r in enumerate(rows):
            i = self.ids.get(r)
            if i is None:
                i = self.ids[r] = len(self.rows)
                self.rows.append(r)
            at[k] = i
        return at[ids]


def _functions(variables: Sequence[str], cands: list[_Candidate], lift=None,
               release: bool = False) -> list[RationalFunction]:
    """The accepted candidates as RationalFunctions with integer coefficients,
    FUNCTION_CHUNK terms (or one function) at a time. Works on all terms of
    a chunk's functions at once: concatenated exponent arrays, an optional
    change of variables (`lift`, given the functions' indices in `cands`),
    one sort into canonical order, the signs made the denominators'.
    Functions with equal numerators (or denominators) share one tuple of
    terms, made once, within and across chunks: a table's coefficients
    repeat few distinct denominators and many numerators. release: each
    chunk's entries of `cands` are set to None once made, so that their
    fractions and exponents go as the functions grow (box2l: 0.9 GB)."""
    shared = _Shared()
    out: list[RationalFunction] = []
    begin = 0
    while begin < len(cands):
        end, terms = begin, 0
        while end < len(cands) and (end == begin or terms + len(cands[end].num) + len(cands[end].den) <= FUNCTION_CHUNK):
            terms += len(cands[end].num) + len(cands[end].den)
            end += 1
        out.extend(_chunk_functions(tuple(variables), cands[begin:end], begin, lift, shared))
        if release:
            cands[begin:end] = [None] * (end - begin)   # type: ignore[list-item]
        begin = end
    if release:
        tarnwick._release_free_memory()
    return out


def _chunk_functions(variables: tuple[str, ...], cands: list[_Candidate], first: int, lift,
                     shared: _Shared) -> list[RationalFunction]:
    """_functions of cands, which are the candidates first, first + 1, ... of the table."""
    C = len(cands)
    n = cands[0].num_exps.shape[1] if C else 0

    def gather(part):
        fractions = [getattr(c, part) for c in cands]
        lengths = np.fromiter((f.end - f.begin for f in fractions), dtype=np.int64, count=C)
        total = int(lengths.sum())
        if C and n:   # each function's rows of exponents, flat or not, end to end
            exps = np.concatenate([getattr(c, part + "_exps") for c in cands], axis=None)
            if len(exps) != total * n:
                raise ValueError(f"the {'numerators' if part == 'num' else 'denominators'}' exponents "
                                 f"do not match their coefficients: {len(exps)} for {total} terms in {n} variables")
            exps = exps.reshape(total, n)
        else:
            exps = np.zeros((total, n))
        comp = np.repeat(np.arange(first, first + C), lengths)
        return exps.astype(np.int64), comp, lengths
    ne, nc, n_len = gather("num")
    de, dc, d_len = gather("den")
    if C and not d_len.all():
        raise ZeroDivisionError("RationalFunction: the denominator is zero")
    nv, dv = _integers(cands) if C else (np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64))
    if lift is not None:
        ne, de = lift(ne, nc, de, dc)
    out_n = ne.shape[1]

    def order(exps, comp):   # component, then ascending total degree, then descending exponents
        keys = [-exps[:, i] for i in range(out_n - 1, -1, -1)] + [exps.sum(axis=1), comp]
        return np.lexsort(keys) if len(exps) else np.arange(0)
    if lift is not None:   # the grid gives each function's terms in this order; a change of variables may not keep it
        on, od = order(ne, nc), order(de, dc)
        ne, de, nv, dv = ne[on], de[od], nv[on], dv[od]
    del nc, dc
    n_start = np.cumsum(n_len) - n_len
    d_start = np.cumsum(d_len) - d_len
    if C:   # each denominator's first term positive (RationalFunction's normal form)
        flip = np.asarray(dv[d_start] < 0, dtype=bool)
        if flip.any():
            nv, dv = _negated(nv, np.repeat(flip, n_len)), _negated(dv, np.repeat(flip, d_len))
    # one tuple per distinct monomial, shared by every polynomial that has it
    # (a table has far fewer monomials than terms), one per distinct polynomial
    n_rows, n_ids = _rows(ne)
    del ne
    n_ids = shared.numbered(n_rows, n_ids)
    d_rows, d_ids = _rows(de)
    del de
    d_ids = shared.numbered(d_rows, d_ids)
    nums = _shared_polynomials(shared.rows, n_ids, nv, n_start, n_len, shared.polys)
    dens = _shared_polynomials(shared.rows, d_ids, dv, d_start, d_len, shared.polys)
    made = RationalFunction._content_free
    # (no zero coefficients: each is a fraction from a nonzero residue)
    return [made(variables, a, b) for a, b in zip(nums, dens)]


def _negated(values: np.ndarray, where: np.ndarray) -> np.ndarray:
    """values with the entries at `where` negated (as Python integers where
    an int64 would overflow)."""
    if values.dtype != object and (values[where] == np.iinfo(np.int64).min).any():
        values = values.astype(object)
    out = values.copy()
    out[where] = -values[where]
    return out


# Odd multipliers that mix a term's monomial, coefficient and place into its share of a polynomial's hash.
_MIX = (np.uint64(0x9E3779B97F4A7C15), np.uint64(0xC2B2AE3D27D4EB4F), np.uint64(0x165667B19E3779F9))


def _shared_polynomials(rows: list, ids: np.ndarray, values: np.ndarray, start: np.ndarray,
                        lengths: np.ndarray, known: dict | None = None) -> list:
    """Polynomial i, terms start[i] .. start[i] + lengths[i] - 1 (monomial
    rows[ids[t]], coefficient values[t]), as a tuple of (exponents,
    coefficient) terms; equal polynomials are one tuple. Candidates for
    equality are found by a hash of their terms and confirmed term by term.
    `known`: {(length, hash): polynomial} of polynomials made before (of
    the same `rows`), taken where equal, and added to."""
    C = len(lengths)
    if C == 0:
        return []
    if values.dtype == object:
        coefficient = np.fromiter(map(hash, values), dtype=np.int64, count=len(values)).view(np.uint64)
    else:
        coefficient = values.astype(np.int64, copy=False).view(np.uint64)
    place = (np.arange(len(ids)) - np.repeat(start, lengths)).astype(np.uint64)
    with np.errstate(over="ignore"):
        term = (ids.view(np.uint64) + np.uint64(1)) * _MIX[0] ^ coefficient * _MIX[1]
        term = (term ^ (term >> np.uint64(29))) * (place * np.uint64(2) + np.uint64(1)) * _MIX[2]
    digest = np.zeros(C, dtype=np.uint64)
    filled = lengths > 0
    if filled.any():
        digest[filled] = np.add.reduceat(term, start[filled])
    # the first polynomial of each (length, digest): its candidate twin
    by = np.lexsort((np.arange(C), digest, lengths))
    new_run = np.ones(C, dtype=bool)
    new_run[1:] = (lengths[by][1:] != lengths[by][:-1]) | (digest[by][1:] != digest[by][:-1])
    leader = np.empty(C, dtype=np.int64)
    leader[by] = by[np.maximum.accumulate(np.where(new_run, np.arange(C), 0))]
    twins = np.flatnonzero((leader != np.arange(C)) & filled)
    if len(twins):   # confirm: every term equal to the leader's (else a hash collision: kept apart)
        mine = _places(start[twins], lengths[twins])
        theirs = _places(start[leader[twins]], lengths[twins])
        differ = (ids[mine] != ids[theirs]) | np.asarray(values[mine] != values[theirs], dtype=bool)
        bad = np.logical_or.reduceat(differ, np.cumsum(lengths[twins]) - lengths[twins])
        leader[twins[bad]] = twins[bad]
    own = np.flatnonzero(leader == np.arange(C))
    terms = _places(start[own], lengths[own])
    got = list(zip(map(rows.__getitem__, ids[terms].tolist()), values[terms].tolist()))
    bounds = np.concatenate(([0], np.cumsum(lengths[own]))).tolist()
    made = {}
    if known is None:
        for k, i in enumerate(own.tolist()):
            made[i] = tuple(got[bounds[k]:bounds[k + 1]])
    else:
        keys = zip(lengths[own].tolist(), digest[own].tolist())
        for k, (i, key) in enumerate(zip(own.tolist(), keys)):
            poly = tuple(got[bounds[k]:bounds[k + 1]])
            before = known.setdefault(key, poly)
            made[i] = before if before is not poly and before == poly else poly
    return [made[i] for i in leader.tolist()]
