"""Denominators known over the integers from their factors.

Where the dense grid divided a function's denominator by the product M of
its factors (variable_factors.py, slice_factors.py) and the grid found h =
f * M with a constant denominator, f's denominator is M itself. Its factors
are polynomials with small coefficients (d - 4, 2 d - 7, a Kallen
function), read back as integer polynomials from their residues; their
product is then the denominator over the integers, the same at every prime.

The images keep these factors (`_Image.den_factors`), so that a later prime
has the denominator of a function the first left open even where its
expanded coefficients are far too large for one or two primes to determine
(xbox2l2m: 20 functions whose denominators are high powers of kinematic
factors, each of which took the whole grid again): it takes the denominator
over and solves only for the numerator over the known monomials
(known_support.py), which costs about as many evaluations as the numerator
has terms.

A product is used only where it reproduces the image it came from modulo
that image's prime, term by term; the known-support solve then confirms it
at fresh points of the new prime. A factor read back wrongly therefore costs
points, never the result.
"""

from __future__ import annotations

from typing import Sequence

import flint
import numpy as np

from tarnwick_reconstruct.slice_factors import _integer_terms
from tarnwick_reconstruct.variable_factors import Factors

# One integer polynomial: its terms ((exponents), coefficient), sorted.
IntegerFactor = tuple


def integer_factors(prime: int, n: int, factors: Factors) -> list[IntegerFactor | None]:
    """Each factor of `factors` (either form of variable_factors.Factors)
    as a primitive integer polynomial in the n variables, or None where its
    coefficients are no small fractions."""
    coeffs, offsets, vars_ = factors[0], factors[1], factors[2]
    exps = np.asarray(factors[5], dtype=np.int64).reshape(-1, n) if len(factors) > 5 else None
    out: list[IntegerFactor | None] = []
    for j, var in enumerate(vars_):
        terms = {}
        for k in range(offsets[j], offsets[j + 1]):
            x = int(coeffs[k]) % prime
            if x == 0:
                continue
            if exps is not None:
                e = tuple(int(a) for a in exps[k])
            else:
                e = tuple(k - offsets[j] if i == var else 0 for i in range(n))
            terms[e] = x
        integer = _integer_terms(terms, prime) if terms else None
        out.append(None if integer is None else tuple(sorted(integer.items())))
    return out


def component_factors(prime: int, n: int, factors: Factors) -> list[tuple | None]:
    """Per grid component: the integer factors (a power repeated) whose
    product is its M, where it has factors and every one of them reads back
    as an integer polynomial; None elsewhere. Components with the same
    factors share one tuple."""
    starts, uses = factors[3], factors[4]
    exact = integer_factors(prime, n, factors)
    shared: dict[tuple, tuple | None] = {}
    out: list[tuple | None] = []
    for c in range(len(starts) - 1):
        mine = tuple(sorted(uses[starts[c]:starts[c + 1]]))
        if not mine:
            out.append(None)
            continue
        got = shared.get(mine, ())
        if got == ():
            parts = [exact[j] for j in mine]
            got = shared[mine] = None if any(p is None for p in parts) else tuple(parts)
        out.append(got)
    return out


def known_factors(prime: int, n: int, images: Sequence) -> Factors | None:
    """The factors that `images` (one per component, in grid order) carry,
    modulo `prime`, in the terms form of variable_factors.Factors; None when
    none carries any, or one of them vanishes modulo `prime` entirely."""
    index: dict[tuple, int] = {}
    coeffs: list[int] = []
    offsets, vars_, exps = [0], [], []
    starts, uses = [0], []
    for im in images:
        for f in (im.den_factors or ()):
            j = index.get(f)
            if j is None:
                terms = [(e, x % prime) for e, x in f if x % prime]
                if not terms:
                    return None
                j = index[f] = len(vars_)
                for e, x in terms:
                    coeffs.append(x)
                    exps += list(e)
                offsets.append(len(coeffs))
                vars_.append(next(i for i in range(n) if any(e[i] for e, _ in terms)) if any(any(e) for e, _ in terms)
                             else 0)
            uses.append(j)
        starts.append(len(uses))
    if not uses:
        return None
    return coeffs, offsets, vars_, starts, uses, exps


class ExactDenominators:
    """The expanded products of factor tuples over the integers, each
    worked out once (many functions share a denominator)."""

    def __init__(self, n: int):
        self.n = n
        self.ctx = flint.fmpz_mpoly_ctx.get(tuple(f"x{i}" for i in range(max(n, 1))))
        self.products: dict[tuple, dict] = {}
        self.checked: dict[tuple, bool] = {}

    def product(self, parts: tuple) -> dict:
        got = self.products.get(parts)
        if got is None:
            p = self.ctx.from_dict({(0,) * self.n: 1})
            counts: dict = {}
            for f in parts:
                counts[f] = counts.get(f, 0) + 1
            for f, k in counts.items():
                p *= self.ctx.from_dict(dict(f)) ** k
            got = self.products[parts] = {tuple(int(a) for a in e): int(x) for e, x in p.to_dict().items()}
        return got

    def residues(self, parts: tuple, den_exps: np.ndarray, prime: int) -> np.ndarray | None:
        """The product's coefficients at the monomials `den_exps` (terms, n),
        divided by the first, modulo `prime`; None when the product has
        other monomials or its first coefficient vanishes there."""
        full = self.product(parts)
        rows = [tuple(int(a) for a in e) for e in np.asarray(den_exps).reshape(-1, self.n).tolist()]
        if len(rows) != len(full):
            return None
        try:
            ints = [full[e] for e in rows]
        except KeyError:
            return None
        first = ints[0] % prime
        if first == 0:
            return None
        inv = pow(first, -1, prime)
        return np.asarray([x % prime * inv % prime for x in ints], dtype=np.uint64)

    def denominator(self, images: Sequence, prime: int) -> np.ndarray | None:
        """The denominator's coefficients modulo `prime` at the monomials of
        the last image, from the factors an image of the function carries as
        its whole denominator, where their product reproduces every image
        that carries them so; None when none does or one disagrees."""
        last = images[-1]
        parts = next((im.den_factors for im in reversed(images) if im.den_exact), None)
        if parts is None:
            return None
        for im in images:
            if not im.den_exact:
                continue
            key = (im.den_factors, parts, im.den_exps.tobytes(), im.prime)
            ok = self.checked.get(key)
            if ok is None:
                got = self.residues(parts, im.den_exps, im.prime)
                ok = self.checked[key] = got is not None and np.array_equal(got, np.asarray(im.den_coeffs,
                                                                                           dtype=np.uint64))
            if not ok:
                return None
        return self.residues(parts, last.den_exps, prime)
