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

import flint
import numpy as np

import tarnwick

Factors = tuple[list[int], list[int], list[int], list[int], list[int]]


def _line_denominators(prime: int, ts: Sequence[int], degrees: np.ndarray, values: np.ndarray) -> list:
    """Per component the denominator along the line, 1 + b_1 t + ..., as an
    nmod_poly in t (None for a vanishing component)."""
    dn, dd = degrees[:, 0].tolist(), degrees[:, 1].tolist()
    slots = max([max(a, -1) + 1 + b for a, b in zip(dn, dd)] + [1])
    coeffs, status = tarnwick._fit_lines(prime, list(ts[:slots]), np.ascontiguousarray(values[:slots]), 1, dn, dd,
                                         slots)
    coeffs = coeffs.reshape(len(dn), slots)
    out = []
    for c in range(len(dn)):
        if dn[c] < 0 or status.reshape(-1)[c] != 0:
            out.append(None)
            continue
        a = dn[c] + 1
        out.append(flint.nmod_poly([1] + [int(x) for x in coeffs[c, a:a + dd[c]]], prime))
    return out


def one_variable_factors(prime: int, ts: Sequence[int], bases: Sequence[int], lines) -> tuple[Factors, np.ndarray]:
    """From the two lines of each variable v, lines[v] = ((degrees, values),
    (degrees, values)) along x = q + t e_v and x = q' + t e_v with
    q_v = q'_v = bases[v]: (the factors, their degrees (C, n) per variable)."""
    n = len(lines)
    C = len(lines[0][0][0])
    index: dict[tuple[int, tuple[int, ...]], int] = {}
    coeffs: list[int] = []
    offsets, vars_ = [0], []
    per: list[list[int]] = [[] for _ in range(C)]
    degrees = np.zeros((C, n), dtype=np.int32)
    for v in range(n):
        (d1, v1), (d2, v2) = lines[v]
        first = _line_denominators(prime, ts, np.asarray(d1), v1)
        second = _line_denominators(prime, ts, np.asarray(d2), v2)
        back = flint.nmod_poly([(-bases[v]) % prime, 1], prime)   # t = x_v - q_v
        for c in range(C):
            a, b = first[c], second[c]
            if a is None or b is None or a.degree() < 1 or not np.array_equal(d1[c], d2[c]):
                continue
            g = a.gcd(b)
            if g.degree() < 1:
                continue
            g = g.compose(back)
            key = (v, tuple(int(x) for x in g.coeffs()))
            if key not in index:
                index[key] = len(vars_)
                coeffs += list(key[1])
                offsets.append(len(coeffs))
                vars_.append(v)
            per[c].append(index[key])
            degrees[c, v] = g.degree()
    starts, uses = [0], []
    for c in range(C):
        uses += per[c]
        starts.append(len(uses))
    return (coeffs, offsets, vars_, starts, uses), degrees


def without(factors: Factors, drop: set[int]) -> Factors:
    """The factors with components `drop` left without any."""
    coeffs, offsets, vars_, starts, uses = factors
    new_starts, new_uses = [0], []
    for c in range(len(starts) - 1):
        if c not in drop:
            new_uses += uses[starts[c]:starts[c + 1]]
        new_starts.append(len(new_uses))
    return coeffs, offsets, vars_, new_starts, new_uses


def multiply(prime: int, factors: Factors, points: np.ndarray, values: np.ndarray) -> np.ndarray:
    """values (m, C) times each component's M at the points (a new array)."""
    out = np.array(values, dtype=np.uint64, order="C", copy=True)
    tarnwick._multiply_by_factors(prime, factors, np.ascontiguousarray(points, dtype=np.uint64), out)
    return out
