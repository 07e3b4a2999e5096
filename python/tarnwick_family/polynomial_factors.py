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

import math
from dataclasses import dataclass
from typing import Callable, Dict, Optional, Sequence, Tuple

Monomial = Tuple[int, ...]
Terms = Tuple[Tuple[Monomial, int], ...]

__all__ = ["Factored", "FactoredText", "PolynomialFactors", "factor_polynomial", "factored_text", "quotient_text"]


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
    return Factored(int(content), _sorted_factors(out))


def _factor_key(factor):
    terms, power = factor
    # by degree, then size, then the terms (a variable before a later one)
    return (sum(terms[-1][0]), len(terms), [tuple(-x for x in e) for e, _ in terms], [c for _, c in terms], power)


def _sorted_factors(factors: list) -> tuple:
    """The factors in the order of _factor_key. Its first two parts (degree,
    number of terms) decide unless two factors share them: only then are the
    terms compared, which costs their length."""
    if len(factors) > 1:
        short = [(sum(terms[-1][0]), len(terms)) for terms, _ in factors]
        if len(set(short)) == len(short):
            return tuple(f for _, f in sorted(zip(short, factors), key=lambda sf: sf[0]))
        factors = sorted(factors, key=_factor_key)
    return tuple(factors)


class _Degrees(dict):
    """{exponents: total degree}, filled as asked: a table's polynomials
    share few distinct monomials."""

    def __missing__(self, e):
        self[e] = got = sum(e)
        return got


# The point at which trial division first compares values: q can divide p
# only if q(point) divides p(point) (or is zero). Odd and larger than the
# small integers, so that a factor rarely vanishes or is a unit there.
_POINT = (1009, 1013, 1019, 1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069, 1087, 1091, 1093, 1097)

# Factors of at most this many terms are kept for trial division of the
# polynomials that follow: the short factors (masses, d - 4, ...) recur in
# many denominators; a long irreducible factor rarely recurs.
KNOWN_TERMS = 64


def _flint_factor(nvars: int, trial_division: bool = False) -> Optional[Callable[[Terms], Factored]]:
    """flint's factorisation in `nvars` variables, or None without
    python-flint. With `trial_division`, the short factors already found
    are divided out first (checked by their values at _POINT, then by exact
    division), and flint factors only what remains, often nothing: a
    table's denominators are products of few distinct factors."""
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
    inexact = getattr(getattr(flint, "utils", None), "flint_exceptions", None)
    inexact = getattr(inexact, "DomainError", Exception)
    point = (_POINT * (nvars // len(_POINT) + 1))[:nvars]
    known: list = []   # (primitive irreducible factor, its value at the point, its canonical terms)
    degree = _Degrees()

    def divide_known(p, pieces: list):
        value = p(*point)
        for q, at, terms in known:
            if at and value % at:
                continue
            k = 0
            while True:
                try:
                    p = p / q
                except inexact:
                    break
                k += 1
                if at:
                    value //= at
                    if value % at:
                        break
            if k:
                pieces.append((terms, k))
        return p

    def factor(terms: Terms) -> Factored:
        p = ctx.from_dict(dict(terms))
        out: list = []
        if known:
            p = divide_known(p, out)
            if p.is_constant():
                return Factored(int(p.leading_coefficient()), _sorted_factors(out))
        content, pieces = p.factor()
        content = int(content)
        if not out and len(pieces) == 1 and pieces[0][1] == 1:
            # irreducible: the terms as given over their content, no conversion back from flint
            q = pieces[0][0]
            if q.leading_coefficient() < 0:
                q, content = -q, -content
            canonical = terms if content == 1 else tuple([(e, c // content) for e, c in terms])
            if trial_division and len(canonical) <= KNOWN_TERMS:
                known.append((q, q(*point), canonical))
            return Factored(content, ((canonical, 1),))
        for q, k in pieces:
            coeffs = [int(c) for c in q.coeffs()]
            if coeffs[0] < 0:
                q = -q
                coeffs = [-c for c in coeffs]
                if k % 2:
                    content = -content
            # flint lists the terms by descending degree, then descending
            # exponents: a stable sort by degree gives the canonical order
            monoms = q.monoms()
            degrees = list(map(degree.__getitem__, monoms))
            order = sorted(range(len(monoms)), key=degrees.__getitem__)
            canonical = tuple(zip(map(monoms.__getitem__, order), map(coeffs.__getitem__, order)))
            out.append((canonical, int(k)))
            if trial_division and len(canonical) <= KNOWN_TERMS:
                known.append((q, q(*point), canonical))
        return Factored(content, _sorted_factors(out))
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
    """The polynomial (its terms in the canonical order) as content times
    one primitive factor, whose leading term (the first of the highest
    degree, at the start of the last run of equal degrees) is positive."""
    g = math.gcd(*[c for _, c in terms])
    top = sum(terms[-1][0])
    lead = len(terms) - 1
    while lead and sum(terms[lead - 1][0]) == top:
        lead -= 1
    if terms[lead][1] < 0:
        g = -g
    return Factored(g, (((tuple((e, c // g) for e, c in terms) if g != 1 else tuple(terms)), 1),))


class PolynomialFactors:
    """Factors of polynomials in `nvars` variables, each distinct polynomial
    factored once. Polynomials of more than `max_terms` terms (None: no
    limit) are left whole, apart from their integer content.
    `trial_division`: divide out the short factors already found before
    factoring what remains (with python-flint); worth it where the
    polynomials are products of few distinct factors, as a table's
    denominators are, not where each has a long factor of its own, as its
    numerators do. The factors are the same either way."""

    def __init__(self, nvars: int, max_terms: Optional[int] = None, trial_division: bool = False):
        self.nvars, self.max_terms = nvars, max_terms
        self._factor = (_flint_factor(nvars, trial_division) or _sympy_factor(nvars)) if nvars else None
        self._seen: Dict[Terms, Factored] = {}

    def __call__(self, terms: Terms) -> Factored:
        got = self._seen.get(terms)
        if got is None:
            got = self._seen[terms] = factor_polynomial(terms, self._factor, self.max_terms)
        return got


def factor_polynomial(terms: Terms, factor: Optional[Callable[[Terms], Factored]] = None,
                      max_terms: Optional[int] = None) -> Factored:
    """The factors of a nonzero polynomial given as (exponents, integer)
    terms in the canonical order of RationalFunction (the order they keep
    where the polynomial is left whole)."""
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
        known, monomial = self._monomials.get, self.monomial
        out = []
        add = out.append
        for e, c in terms:
            body = known(e)
            if body is None:
                body = monomial(e)
            if c < 0:
                sign, c = " - ", -c
            else:
                sign = " + "
            if not body:
                add(f"{sign}{c}")
            elif c == 1:
                add(sign + body)
            else:
                add(f"{sign}{c}*{body}")
        text = "".join(out)
        return "-" + text[3:] if text[1] == "-" else text[3:]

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
        return quotient_text(numerator.content, [self.factor(t, k) for t, k in numerator.factors],
                             denominator.content, [self.factor(t, k) for t, k in denominator.factors])


def quotient_text(num_content: int, num_factors: Sequence[str], den_content: int,
                  den_factors: Sequence[str]) -> tuple[str, str, bool, bool]:
    """FactoredText.quotient from the contents and the texts of the factors
    (as FactoredText.factor writes them)."""
    g = math.gcd(num_content, den_content)
    a, b = num_content // g, den_content // g
    if b < 0:
        a, b = -a, -b
    num = [str(abs(a)), *num_factors] if abs(a) != 1 else list(num_factors)
    den = [str(b), *den_factors] if b != 1 else den_factors
    num_text = "*".join(num) if num else "1"
    if a < 0:
        num_text = "-" + num_text
    return num_text, ("*".join(den) if den else "1"), len(num) <= 1 and a > 0, len(den) <= 1


def factored_text(variables: Sequence[str], numerator: Factored, denominator: Factored,
                  power: str = "^") -> tuple[str, str]:
    """(numerator text, denominator text) of numerator/denominator with the
    integer contents combined into one reduced fraction; the sign goes to
    the numerator; "1" for a denominator that is one."""
    num, den, _, _ = FactoredText(variables, power).quotient(numerator, denominator)
    return num, den
