"""Factorisation over the integers of the polynomials of a reduction table,
for text that a reader recognises: `(-6 + d)*(1 + t)^2` instead of
`6 - d + 12*t - 2*d*t + 6*t^2 - d*t^2`.

python-flint's multivariate factorisation (fmpz_mpoly.factor) does the work;
where python-flint is missing (Python 3.9), sympy's factor_list if it is
installed, else a polynomial stays one factor. A table's coefficients share
few distinct denominators, so a `PolynomialFactors` keeps each distinct
polynomial's factors for the length of one export.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Dict, Optional, Sequence, Tuple

Monomial = Tuple[int, ...]
Terms = Tuple[Tuple[Monomial, int], ...]

__all__ = ["Factored", "FactoredText", "PolynomialFactors", "factor_polynomial", "factored_text"]


@dataclass(frozen=True)
class Factored:
    """content * prod(factor^power): `content` a signed integer, each factor
    primitive and irreducible over the integers (or left whole, see
    PolynomialFactors), as terms in the canonical order of
    RationalFunction, its leading term (of the highest degree, the first of
    them) positive; factors sorted by degree, then terms."""

    content: int
    factors: Tuple[Tuple[Terms, int], ...]


def _order(e: Monomial):
    # the canonical term order of tarnwick_reconstruct.RationalFunction
    return (sum(e), tuple(-x for x in e))


def _normalised(content: int, pieces) -> Factored:
    """Factored from (terms dict, power) pieces: terms sorted, signs moved
    into the content, factors in a fixed order."""
    out = []
    for terms, power in pieces:
        ordered = tuple(sorted(((tuple(e), int(c)) for e, c in terms.items() if c), key=lambda t: _order(t[0])))
        top = sum(ordered[-1][0])
        lead = next(c for e, c in ordered if sum(e) == top)
        if lead < 0:
            ordered = tuple((e, -c) for e, c in ordered)
            if power % 2:
                content = -content
        out.append((ordered, int(power)))
    out.sort(key=_factor_key)
    return Factored(int(content), tuple(out))


def _factor_key(factor):
    terms, power = factor
    # by degree, then size, then the terms (a variable before a later one)
    return (sum(terms[-1][0]), len(terms), [tuple(-x for x in e) for e, _ in terms], [c for _, c in terms], power)


def _flint_factor(nvars: int) -> Optional[Callable[[Terms], Factored]]:
    try:
        import flint
    except ImportError:
        return None
    names = tuple(f"x{i}" for i in range(nvars))
    get = getattr(flint.fmpz_mpoly_ctx, "get", None)
    # degree-lexicographic: flint's leading term is the one the normal form makes positive
    if get is not None:
        ctx = get(names, "deglex")
    else:   # python-flint 0.7
        ctx = flint.fmpz_mpoly_ctx.get_context(nvars, flint.Ordering.deglex, names=names)

    def factor(terms: Terms) -> Factored:
        content, pieces = ctx.from_dict(dict(terms)).factor()
        content = int(content)
        out = []
        for p, k in pieces:
            coeffs = [int(c) for c in p.coeffs()]
            if coeffs[0] < 0:
                coeffs = [-c for c in coeffs]
                if k % 2:
                    content = -content
            # flint lists the terms by descending degree, then descending
            # exponents: a stable sort by degree gives the canonical order
            out.append((tuple(sorted(zip(p.monoms(), coeffs), key=lambda t: sum(t[0]))), int(k)))
        out.sort(key=_factor_key)
        return Factored(content, tuple(out))
    return factor


def _sympy_factor(nvars: int) -> Optional[Callable[[Terms], Factored]]:
    try:
        import sympy
    except ImportError:
        return None
    gens = sympy.symbols(f"x0:{nvars}")

    def factor(terms: Terms) -> Factored:
        poly = sympy.Poly.from_dict({e: c for e, c in terms}, *gens, domain="ZZ")
        content, pieces = poly.factor_list()
        return _normalised(int(content), [({e: int(c) for e, c in p.as_dict().items()}, k) for p, k in pieces])
    return factor


def _whole(terms: Terms) -> Factored:
    """The polynomial as content times one primitive factor."""
    import math

    g = math.gcd(*(c for _, c in terms))
    return _normalised(g, [({e: c // g for e, c in terms}, 1)])


class PolynomialFactors:
    """Factors of polynomials in `nvars` variables, each distinct polynomial
    factored once. Polynomials of more than `max_terms` terms (None: no
    limit) are left whole, apart from their integer content."""

    def __init__(self, nvars: int, max_terms: Optional[int] = None):
        self.nvars, self.max_terms = nvars, max_terms
        self._factor = (_flint_factor(nvars) or _sympy_factor(nvars)) if nvars else None
        self._seen: Dict[Terms, Factored] = {}

    def __call__(self, terms: Terms) -> Factored:
        got = self._seen.get(terms)
        if got is None:
            got = self._seen[terms] = factor_polynomial(terms, self._factor, self.max_terms)
        return got


def factor_polynomial(terms: Terms, factor: Optional[Callable[[Terms], Factored]] = None,
                      max_terms: Optional[int] = None) -> Factored:
    """The factors of a nonzero polynomial given as (exponents, integer) terms."""
    if not terms:
        raise ValueError("factor_polynomial: the zero polynomial has no factors")
    if len(terms) == 1 and not any(terms[0][0]):
        return Factored(int(terms[0][1]), ())
    if factor is None or (max_terms is not None and len(terms) > max_terms):
        return _whole(terms)
    return factor(terms)


class FactoredText:
    """Text of polynomials in `variables`, powers written `power` ("^" or
    "**"): expanded, or as a product of factors. Each distinct monomial and
    factor is written once; one instance serves one export."""

    def __init__(self, variables: Sequence[str], power: str = "^"):
        self.variables, self.power = tuple(variables), power
        self._monomials: Dict[Monomial, str] = {}
        self._factors: Dict[Tuple[Terms, int], str] = {}

    def monomial(self, e: Monomial) -> str:
        got = self._monomials.get(e)
        if got is None:
            p = self.power
            got = self._monomials[e] = "*".join([v if k == 1 else f"{v}{p}{k}"
                                                 for v, k in zip(self.variables, e) if k])
        return got

    def polynomial(self, terms: Terms) -> str:
        """The expanded text, terms in their given order: `6 - d + 12*t`."""
        if not terms:
            return "0"
        out = []
        for e, c in terms:
            body = self.monomial(e)
            mag = -c if c < 0 else c
            if not body:
                body = str(mag)
            elif mag != 1:
                body = f"{mag}*{body}"
            out.append((" - " if c < 0 else " + ") + body)
        first = out[0]
        out[0] = ("-" if first[1] == "-" else "") + first[3:]
        return "".join(out)

    def factor(self, terms: Terms, k: int) -> str:
        """One factor to the power k: `s`, `s^2`, `(1 + t)`, `(1 + t)^2`."""
        got = self._factors.get((terms, k))
        if got is None:
            text = self.polynomial(terms)
            if len(terms) == 1 and text.isidentifier():
                got = text if k == 1 else f"{text}{self.power}{k}"
            else:
                got = f"({text})" if k == 1 else f"({text}){self.power}{k}"
            self._factors[(terms, k)] = got
        return got

    def product(self, magnitude: int, factors) -> list[str]:
        """The pieces of magnitude * prod(factors), "1" left out."""
        out = [str(magnitude)] if magnitude != 1 else []
        out.extend(self.factor(terms, k) for terms, k in factors)
        return out

    def quotient(self, numerator: Factored, denominator: Factored) -> tuple[str, str, bool, bool]:
        """(numerator text, denominator text, whether the numerator is one
        positive piece, whether the denominator is one piece) of
        numerator/denominator, the integer contents combined into one
        reduced fraction and the sign put on the numerator; the denominator
        "1" when there is none."""
        from fractions import Fraction

        c = Fraction(numerator.content, denominator.content)
        num = self.product(abs(c.numerator), numerator.factors)
        den = self.product(c.denominator, denominator.factors)
        num_text = "*".join(num) if num else "1"
        if c < 0:
            num_text = "-" + num_text
        return num_text, ("*".join(den) if den else "1"), len(num) <= 1 and c > 0, len(den) <= 1


def factored_text(variables: Sequence[str], numerator: Factored, denominator: Factored,
                  power: str = "^") -> tuple[str, str]:
    """(numerator text, denominator text) of numerator/denominator with the
    integer contents combined into one reduced fraction; the sign goes to
    the numerator; "1" for a denominator that is one."""
    num, den, _, _ = FactoredText(variables, power).quotient(numerator, denominator)
    return num, den
