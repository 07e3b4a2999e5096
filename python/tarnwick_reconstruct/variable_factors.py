"""The factors of each function's denominator that depend on one variable
alone, over one prime, from two lines per variable.

Along x = q + t e_v a function's denominator restricts to a polynomial in
t; a factor g(x_v) of the denominator in x_v alone (d - 4, x12, mh2 - 4 ...)
restricts to the same polynomial on every such line, while a factor in
several variables restricts to a different one at a different q. So the
gcd of the line denominators at two points q, q' that agree in x_v only is,
with high probability, the product of the one-variable factors in x_v.

The sparse path then interpolates h = f * M, M = prod_v g_v(x_v): its
denominator is f's divided by M, of lower degree and with fewer terms, so
every line needs fewer points and the denominators' coefficients fewer lines;
M is multiplied back into the denominator at the end (in the core, with the
normalisation every image has). With d-factorising masters the
d-dependence of the denominators is such a factor entirely; on tth2l_b16's
preferred masters the points per line drop from 55 to 36.

The factors are kept as distinct polynomials in one variable each and, per
component, the list of those whose product is its M (the tuple
`(coeffs, offsets, vars, starts, uses)` of tarnwick._multiply_by_factors).
"""

from __future__ import annotations

from typing import Sequence

import numpy as np

import tarnwick

# (coeffs, offsets, vars, starts, uses), and in the terms form a sixth part:
# n exponents per coefficient (slice_factors.py)
Factors = tuple


def _line_denominators(prime: int, ts: Sequence[int], degrees: np.ndarray,
                       values: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Per component the denominator along the line, 1 + b_1 t + ...: (rows
    of b_1 .. b_dd, the degrees dd, whether the component has one: not
    vanishing and its fit found)."""
    dn, dd = degrees[:, 0].astype(np.int64), degrees[:, 1].astype(np.int64)
    slots = int(max(np.max(np.maximum(dn, -1) + 1 + dd, initial=0), 1))
    coeffs, status = tarnwick._fit_lines(prime, list(ts[:slots]), np.ascontiguousarray(values[:slots]), 1,
                                         dn.tolist(), dd.tolist(), slots)
    coeffs = np.asarray(coeffs).reshape(len(dn), slots)
    width = max(int(dd.max(initial=0)), 1)
    at = np.minimum((np.maximum(dn, -1) + 1)[:, None] + np.arange(width)[None, :], slots - 1)
    rows = np.ascontiguousarray(np.take_along_axis(coeffs, at, axis=1), dtype=np.uint64)
    usable = (dn >= 0) & (np.asarray(status).reshape(-1) == 0)
    return rows, dd.astype(np.int32), usable


def one_variable_factors(prime: int, ts: Sequence[int], bases: Sequence[int], lines) -> tuple[Factors, np.ndarray]:
    """From the two lines of each variable v, lines[v] = ((degrees, values),
    (degrees, values)) along x = q + t e_v and x = q' + t e_v with
    q_v = q'_v = bases[v]: (the factors, their degrees (C, n) per variable)."""
    n = len(lines)
    C = len(lines[0][0][0])
    coeffs: list[int] = []
    offsets, vars_ = [0], []
    which = np.full((C, n), -1, dtype=np.int64)
    degrees = np.zeros((C, n), dtype=np.int32)
    for v in range(n):
        (d1, v1), (d2, v2) = lines[v]
        d1, d2 = np.asarray(d1), np.asarray(d2)
        rows1, dd1, ok1 = _line_denominators(prime, ts, d1, v1)
        rows2, dd2, ok2 = _line_denominators(prime, ts, d2, v2)
        width = max(rows1.shape[1], rows2.shape[1])
        rows1, rows2 = (np.pad(r, ((0, 0), (0, width - r.shape[1]))) for r in (rows1, rows2))
        usable = ok1 & ok2 & np.all(d1 == d2, axis=1)
        got_coeffs, got_offsets, got_which = tarnwick._line_denominator_gcds(
            prime, rows1, dd1.tolist(), rows2, dd2.tolist(), usable.astype(np.uint8).tolist(), int(bases[v]))
        first = len(vars_)
        for j in range(len(got_offsets) - 1):   # distinct factors of this variable
            coeffs += got_coeffs[got_offsets[j]:got_offsets[j + 1]]
            offsets.append(len(coeffs))
            vars_.append(v)
        got = np.asarray(got_which, dtype=np.int64)
        has = got >= 0
        which[has, v] = got[has] + first
        sizes = np.diff(np.asarray(got_offsets, dtype=np.int64))
        degrees[has, v] = sizes[got[has]] - 1
    used = which >= 0
    uses = which[used].tolist()   # component-major, by variable within each
    starts = [0] + np.cumsum(used.sum(axis=1)).tolist()
    return (coeffs, offsets, vars_, starts, uses), degrees


def without(factors: Factors, drop: set[int]) -> Factors:
    """The factors with components `drop` left without any."""
    coeffs, offsets, vars_, starts, uses = factors[:5]
    new_starts, new_uses = [0], []
    for c in range(len(starts) - 1):
        if c not in drop:
            new_uses += uses[starts[c]:starts[c + 1]]
        new_starts.append(len(new_uses))
    return (coeffs, offsets, vars_, new_starts, new_uses, *factors[5:])   # type: ignore[return-value]


def with_uses(factors: Factors, replaced: dict) -> Factors:
    """The factors with the components in `replaced` using the polynomials
    it names for them instead."""
    coeffs, offsets, vars_, starts, uses = factors[:5]
    new_starts, new_uses = [0], []
    for c in range(len(starts) - 1):
        new_uses += list(replaced[c]) if c in replaced else uses[starts[c]:starts[c + 1]]
        new_starts.append(len(new_uses))
    return (coeffs, offsets, vars_, new_starts, new_uses, *factors[5:])


def multiply(prime: int, factors: Factors, points: np.ndarray, values: np.ndarray) -> np.ndarray:
    """values (m, C) times each component's M at the points (a new array)."""
    out = np.array(values, dtype=np.uint64, order="C", copy=True)
    tarnwick._multiply_by_factors(prime, factors, np.ascontiguousarray(points, dtype=np.uint64), out)
    return out


def checked_factors(p: int, ch, check: int, factors: Factors, fdeg: np.ndarray, values: np.ndarray,
                     dn: list[int], dd: list[int]) -> tuple[np.ndarray, Factors | None, np.ndarray]:
    """The probe line's values times M, and the factors kept: those of the
    components whose h = f * M has there the degrees (dn, dd - deg M) (no
    new points; a factor found by chance is dropped with its component's
    others). (values, factors or None, their degrees)."""
    points = ch.line(0, len(values))
    scaled = multiply(p, factors, points, values)
    g = tarnwick._GridReconstruction(p, len(dn), ch.shift, ch.grid, ch.ts)
    status = np.asarray(g.probe(scaled, check))
    if np.any(status == 1):   # h needs more values than f did: not these factors (their numerator grew)
        fdeg = fdeg.copy()
        more = np.nonzero(status == 1)[0]
        factors = without(factors, set(more.tolist()))
        fdeg[more] = 0
        scaled = multiply(p, factors, points, values)
        g = tarnwick._GridReconstruction(p, len(dn), ch.shift, ch.grid, ch.ts)
        status = np.asarray(g.probe(scaled, check))
    if np.any(status != 0):   # unlucky choices
        return values, None, np.zeros_like(fdeg)
    g.fix_degrees()
    got = np.asarray(g.degrees)
    want_dd = np.asarray(dd) - fdeg.sum(axis=1)
    bad = {c for c in range(len(dn)) if fdeg[c].any() and (got[c, 0] != dn[c] or got[c, 1] != want_dd[c])}
    if bad:
        factors = without(factors, bad)
        fdeg = fdeg.copy()
        fdeg[sorted(bad)] = 0
        scaled = multiply(p, factors, points, values)
    if not factors[4]:
        return values, None, fdeg
    return scaled, factors, fdeg
