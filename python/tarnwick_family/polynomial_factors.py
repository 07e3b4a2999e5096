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

__all__ = ["Factored", "PolynomialFactors", "factor_polynomial", "factored_text"]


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
    out.sort(key=lambda f: (sum(f[0][-1][0]), len(f[0]), [(_order(e), c) for e, c in f[0]], f[1]))
    return Factored(int(content), tuple(out))


def _flint_factor(nvars: int) -> Optional[Callable[[Terms], Factored]]:
    try:
        import flint
    except ImportError:
        return None
    names = tuple(f"x{i}" for i in range(nvars))
    get = getattr(flint.fmpz_mpoly_ctx, "get", None)
    if get is not None:
        ctx = get(names, "lex")
    else:   # python-flint 0.7
        ctx = flint.fmpz_mpoly_ctx.get_context(nvars, flint.Ordering.lex, names=names)

    def factor(terms: Terms) -> Factored:
        content, pieces = ctx.from_dict({e: c for e, c in terms}).factor()
        return _normalised(int(content), [({e: int(c) for e, c in p.to_dict().items()}, k) for p, k in pieces])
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


def _factor_text(variables: Sequence[str], terms: Terms, power: str) -> tuple[str, bool]:
    """A factor's text and whether it is a single term (needs no parentheses)."""
    pieces = []
    for e, c in terms:
        names = [v if k == 1 else f"{v}{power}{k}" for v, k in zip(variables, e) if k]
        mag = abs(c)
        body = "*".join(names) if names else str(mag)
        if names and mag != 1:
            body = f"{mag}*{body}"
        pieces.append(("-" if c < 0 else "+", body))
    text = ("-" if pieces[0][0] == "-" else "") + pieces[0][1]
    for sign, body in pieces[1:]:
        text += f" {sign} {body}"
    return text, len(terms) == 1


def _product(variables: Sequence[str], magnitude: int, factors, power: str) -> list[str]:
    out = [str(magnitude)] if magnitude != 1 else []
    for terms, k in factors:
        text, single = _factor_text(variables, terms, power)
        if single and k == 1:
            out.append(text)
        elif single and text.isidentifier():
            out.append(f"{text}{power}{k}")
        else:
            out.append(f"({text})" if k == 1 else f"({text}){power}{k}")
    return out


def factored_text(variables: Sequence[str], numerator: Factored, denominator: Factored,
                  power: str = "^") -> tuple[str, str]:
    """(numerator text, denominator text) of numerator/denominator with the
    integer contents combined into one reduced fraction; the sign goes to
    the numerator; "1" for a denominator that is one."""
    from fractions import Fraction

    c = Fraction(numerator.content, denominator.content)
    num = _product(variables, abs(c.numerator), numerator.factors, power)
    den = _product(variables, c.denominator, denominator.factors, power)
    num_text = "*".join(num) if num else "1"
    if c < 0:
        num_text = "-" + num_text
    return num_text, ("*".join(den) if den else "1")
