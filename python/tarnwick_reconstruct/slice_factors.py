"""The factors of each function's denominator in several variables, over
one prime, read off a slice of the variables.

Denominators of reduction coefficients are products of few distinct
irreducible polynomials (with d-factorising masters: one in d alone times
kinematic ones free of d, such as a Kallen function). With the last variable
fixed at a random value the functions are interpolated in one variable
fewer, which costs a small share of the whole grid; the slice's
denominators are factored (python-flint), and each factor in two or more of
the other variables is taken, with its multiplicity, as a factor of the full
denominator free of the fixed variable. The slice is taken over a prime
below 2^31, where python-flint factors reliably (over a 63-bit prime it
cannot order some factorisations), and each factor's coefficients are read
as small fractions: a kinematic factor has small integer coefficients, so
the factors are polynomials over the integers, the same at every prime. A guess that is
wrong (a factor that does depend on it) makes h = f * M's numerator larger
instead of its denominator smaller; the caller checks every function's
degrees on the probe line and keeps the factors only where they came out
as expected, so the result never depends on the guess, only the cost.
"""

from __future__ import annotations

from typing import Any

import math

import flint
import numpy as np

from tarnwick_reconstruct.primes import _is_prime
from tarnwick_reconstruct.rational_reconstruction import _wang
from tarnwick_reconstruct.variable_factors import Factors


class SliceEvaluations:
    """The engine's Evaluations seen with variable `v` fixed at `value`: the
    points asked for have n - 1 coordinates. Nothing of the slice goes to the
    checkpoint (its values would be every function's at every point: box2l's
    slice alone would hold 5 GB); a resumed run interpolates it again, as it
    is a small share of the grid. No progress stages of its own."""

    def __init__(self, ev: Any, v: int, value: int):
        self.ev, self.v, self.value = ev, v, value
        self.n = ev.n - 1
        self.checkpoint = None

    @property
    def batch(self) -> int:
        return self.ev.batch

    @property
    def lanes(self) -> int:
        return self.ev.lanes

    @property
    def components(self) -> int | None:
        return self.ev.components

    def _full(self, points: np.ndarray) -> np.ndarray:
        points = np.asarray(points, dtype=np.uint64).reshape(-1, self.n)
        return np.ascontiguousarray(np.insert(points, self.v, np.uint64(self.value), axis=1))

    def request(self, points, prime: int, columns=None, prefetch: bool = False, keep: bool = True, widths=None):
        return self.ev.request(self._full(points), prime, columns, prefetch=prefetch, keep=False, widths=widths)

    def prefetch(self, points, prime: int) -> None:
        self.ev.request(self._full(points), prime, prefetch=True, keep=False)

    def set_state(self, **state) -> None:
        pass


def slice_prime(rng) -> int:
    """A prime below 2^31 for the slice, drawn with `rng`."""
    q = (1 << 31) - 1 - 2 * rng.randrange(1 << 20)
    while not _is_prime(q):
        q -= 2
    return q


def _integer_terms(terms: dict, q: int) -> dict | None:
    """A factor over F_q as a primitive polynomial over the integers, its
    coefficients read as fractions of at most about sqrt(q / 2); None when
    some coefficient is no such fraction."""
    fractions = {}
    for e, x in terms.items():
        got = _wang(int(x), q)
        if got is None:
            return None
        fractions[e] = got
    lcm = math.lcm(*(b for _, b in fractions.values()))
    ints = {e: a * (lcm // b) for e, (a, b) in fractions.items()}
    content = math.gcd(*ints.values())
    return {e: c // content for e, c in ints.items()}


def slice_factors(q: int, prime: int, n: int, v: int, images: dict,
                  todo: list[int]) -> tuple[list, list[list[int]]]:
    """From the slice's images over q (component -> _Image in the n - 1
    other variables): the distinct irreducible factors of their denominators
    in two or more variables whose coefficients are small fractions, lifted
    to n variables (exponent 0 in x_v) and taken modulo `prime`, each as
    (exponents (terms, n), residues); and per grid component (the order of
    `todo`) the indices of its factors, a power repeated."""
    names = tuple(f"x{i}" for i in range(n - 1))
    ctx = flint.nmod_mpoly_ctx.get(names, modulus=q)
    factored: dict[bytes, list[tuple[int, int]]] = {}
    index: dict[tuple, int] = {}
    polys: list[tuple[np.ndarray, np.ndarray]] = []
    uses: list[list[int]] = []
    for c in todo:
        im = images.get(c)
        if im is None or len(im.den_exps) < 2:
            uses.append([])
            continue
        exps = np.asarray(im.den_exps, dtype=np.int64).reshape(-1, n - 1)
        coeffs = np.asarray(im.den_coeffs, dtype=np.uint64)
        key = exps.tobytes() + b"|" + coeffs.tobytes()
        got = factored.get(key)
        if got is None:
            den = ctx.from_dict({tuple(e): int(x) for e, x in zip(exps.tolist(), coeffs.tolist())})
            got = []
            for phi, power in den.factor()[1]:
                terms = phi.to_dict()
                if sum(1 for i in range(n - 1) if any(e[i] for e in terms)) < 2:
                    continue   # in one variable: the lines along the axes find those
                integer = _integer_terms(terms, q)
                if integer is None:   # not a kinematic factor (it depends on x_v, or is not small)
                    continue
                canon = tuple(sorted((e, x % prime) for e, x in integer.items()))
                j = index.get(canon)
                if j is None:
                    j = index[canon] = len(polys)
                    lifted = np.insert(np.asarray([e for e, _ in canon], dtype=np.int32).reshape(-1, n - 1), v, 0,
                                       axis=1)
                    polys.append((lifted, np.asarray([x for _, x in canon], dtype=np.uint64)))
                got.append((j, int(power)))
            factored[key] = got
        uses.append([j for j, power in got for _ in range(power)])
    return polys, uses


def combined(n: int, univariate: Factors | None, components: int, polys: list, uses: list[list[int]]) -> Factors:
    """One set of factors in the terms form (six parts: coefficients with n
    exponents each): the one-variable factors, if any, then `polys`; per
    component its one-variable uses, then its `uses` of polys."""
    coeffs: list[int] = []
    offsets, vars_, exps = [0], [], []
    per: list[list[int]] = [[] for _ in range(components)]
    if univariate is not None:
        u_coeffs, u_offsets, u_vars, u_starts, u_uses = univariate[:5]
        for j, var in enumerate(u_vars):
            for k in range(u_offsets[j], u_offsets[j + 1]):
                coeffs.append(u_coeffs[k])
                e = [0] * n
                e[var] = k - u_offsets[j]
                exps += e
            offsets.append(len(coeffs))
            vars_.append(var)
        for c in range(components):
            per[c] += u_uses[u_starts[c]:u_starts[c + 1]]
    first = len(vars_)
    for e, x in polys:
        coeffs += x.tolist()
        exps += e.reshape(-1).tolist()
        offsets.append(len(coeffs))
        vars_.append(int(np.nonzero(e.any(axis=0))[0][0]))
    for c in range(components):
        per[c] += [first + j for j in uses[c]]
    starts, flat = [0], []
    for c in range(components):
        flat += per[c]
        starts.append(len(flat))
    return coeffs, offsets, vars_, starts, flat, exps


def total_degrees(n: int, factors: Factors) -> np.ndarray:
    """Each component's degree of M, (components, 1)."""
    coeffs, offsets, vars_, starts, uses = factors[:5]
    if len(factors) > 5:
        e = np.asarray(factors[5], dtype=np.int64).reshape(-1, n).sum(axis=1)
        deg = [int(e[offsets[j]:offsets[j + 1]].max(initial=0)) for j in range(len(vars_))]
    else:
        deg = [offsets[j + 1] - offsets[j] - 1 for j in range(len(vars_))]
    return np.asarray([[sum(deg[j] for j in uses[starts[c]:starts[c + 1]])] for c in range(len(starts) - 1)],
                      dtype=np.int64).reshape(-1, 1)
