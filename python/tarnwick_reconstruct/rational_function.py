"""Exact multivariate rational functions over the rationals, as the
reconstruction returns them: numerator / denominator with integer
coefficients, coprime as a whole, the denominator's first term positive."""

from __future__ import annotations

import math
from fractions import Fraction
from typing import Mapping, Sequence

Monomial = tuple[int, ...]
Terms = tuple[tuple[Monomial, int], ...]


def _order(e: Monomial) -> tuple:
    # lowest total degree first, then the largest powers of the first variables
    return (sum(e), tuple(-x for x in e))


class RationalFunction:
    """numerator / denominator in `variables`; each a tuple of
    (exponents, integer coefficient) terms in a fixed order (ascending total
    degree, then descending exponents)."""

    __slots__ = ("variables", "numerator", "denominator")

    def __init__(self, variables: Sequence[str], numerator: Mapping[Monomial, Fraction | int],
                 denominator: Mapping[Monomial, Fraction | int]):
        num = {tuple(e): Fraction(c) for e, c in numerator.items() if c != 0}
        den = {tuple(e): Fraction(c) for e, c in denominator.items() if c != 0}
        if not den:
            raise ZeroDivisionError("RationalFunction: the denominator is zero")
        n = len(variables)
        for e in list(num) + list(den):
            if len(e) != n or any(x < 0 for x in e):
                raise ValueError(f"RationalFunction: exponents {e} do not fit {n} variable{'' if n == 1 else 's'}")
        scale = math.lcm(*(c.denominator for c in (*num.values(), *den.values())))
        built = RationalFunction.from_integers(variables, {e: int(c * scale) for e, c in num.items()},
                                               {e: int(c * scale) for e, c in den.items()})
        self.variables, self.numerator, self.denominator = built.variables, built.numerator, built.denominator

    @classmethod
    def from_integers(cls, variables: Sequence[str], numerator: Mapping[Monomial, int],
                      denominator: Mapping[Monomial, int], ordered: bool = False) -> "RationalFunction":
        """As the constructor, for integer coefficients (no Fraction arithmetic);
        ordered: the dicts already iterate in the canonical term order."""
        if not denominator:
            raise ZeroDivisionError("RationalFunction: the denominator is zero")
        common = math.gcd(*numerator.values(), *denominator.values())
        num_order = list(numerator) if ordered else sorted(numerator, key=_order)
        order = list(denominator) if ordered else sorted(denominator, key=_order)
        if denominator[order[0]] < 0:
            common = -common
        self = cls.__new__(cls)
        self.variables = tuple(variables)
        if common == 1:
            self.numerator = tuple((e, numerator[e]) for e in num_order if numerator[e])
            self.denominator = tuple((e, denominator[e]) for e in order)
        else:
            self.numerator = tuple((e, numerator[e] // common) for e in num_order if numerator[e])
            self.denominator = tuple((e, denominator[e] // common) for e in order)
        return self

    @classmethod
    def from_terms(cls, variables: Sequence[str], numerator: list[tuple[Monomial, int]],
                   denominator: list[tuple[Monomial, int]]) -> "RationalFunction":
        """From integer terms already in the canonical order, the numerator's
        without zero coefficients: only the common factor and the sign are
        taken out."""
        if not denominator:
            raise ZeroDivisionError("RationalFunction: the denominator is zero")
        common = math.gcd(*(v for _, v in numerator), *(v for _, v in denominator))
        if denominator[0][1] < 0:
            common = -common
        self = cls.__new__(cls)
        self.variables = tuple(variables)
        if common == 1:
            self.numerator, self.denominator = tuple(numerator), tuple(denominator)
        else:
            self.numerator = tuple((e, v // common) for e, v in numerator)
            self.denominator = tuple((e, v // common) for e, v in denominator)
        return self

    @classmethod
    def _content_free(cls, variables: tuple[str, ...], numerator: Terms, denominator: Terms) -> "RationalFunction":
        """From integer terms in the canonical order whose content is 1 (the
        numerator's without zeros): only the sign is made the denominator's
        first term's."""
        if not denominator:
            raise ZeroDivisionError("RationalFunction: the denominator is zero")
        self = cls.__new__(cls)
        self.variables = variables
        if denominator[0][1] < 0:
            self.numerator = tuple((e, -v) for e, v in numerator)
            self.denominator = tuple((e, -v) for e, v in denominator)
        else:
            self.numerator, self.denominator = numerator, denominator
        return self

    # -- values ---------------------------------------------------------------
    def __call__(self, *point) -> Fraction:
        """The exact value at a point (numbers in the order of `variables`)."""
        if len(point) == 1 and isinstance(point[0], (list, tuple)):
            point = tuple(point[0])
        if len(point) != len(self.variables):
            raise ValueError(f"expected {len(self.variables)} value{'' if len(self.variables) == 1 else 's'}, "
                             f"got {len(point)}")
        x = [Fraction(v) for v in point]
        d = _value(self.denominator, x)
        if d == 0:
            raise ZeroDivisionError(f"the denominator vanishes at {tuple(point)}")
        return _value(self.numerator, x) / d

    def modulo(self, point: Sequence[int], prime: int) -> int | None:
        """The value modulo `prime` at a point of residues; None where the denominator vanishes."""
        d = _value_mod(self.denominator, point, prime)
        if d == 0:
            return None
        return _value_mod(self.numerator, point, prime) * pow(d, -1, prime) % prime

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, RationalFunction):
            return NotImplemented
        return (self.variables, self.numerator, self.denominator) == (
            other.variables, other.numerator, other.denominator)

    def __hash__(self) -> int:
        return hash((self.variables, self.numerator, self.denominator))

    def same_function(self, other: "RationalFunction") -> bool:
        """True if both are the same function (N1 D2 = N2 D1), whether or not
        either is in lowest terms."""
        return _product(self.numerator, other.denominator) == _product(other.numerator, self.denominator)

    def is_zero(self) -> bool:
        return not self.numerator

    def degrees(self) -> tuple[int, int]:
        """Total degrees of numerator and denominator (-1 for a zero numerator)."""
        return (max((sum(e) for e, _ in self.numerator), default=-1), max(sum(e) for e, _ in self.denominator))

    # -- text -----------------------------------------------------------------
    def polynomial_text(self, terms: Terms, power: str = "^", times: str = "*") -> str:
        if not terms:
            return "0"
        out = []
        for e, c in terms:
            factors = [name if k == 1 else f"{name}{power}{k}" for name, k in zip(self.variables, e) if k]
            mag = abs(c)
            body = times.join(factors)
            if not factors:
                body = str(mag)
            elif mag != 1:
                body = f"{mag}{times}{body}"
            sign = "-" if c < 0 else "+"
            out.append((sign, body))
        text = ("-" if out[0][0] == "-" else "") + out[0][1]
        for sign, body in out[1:]:
            text += f" {sign} {body}"
        return text

    def text(self, power: str = "^", times: str = "*") -> str:
        """The function as `(numerator)/(denominator)`, or the numerator alone
        when the denominator is 1; `power` is "^" or "**"."""
        num = self.polynomial_text(self.numerator, power, times)
        constant = (0,) * len(self.variables)
        if self.denominator == ((constant, 1),):
            return num
        if len(self.denominator) == 1 and self.denominator[0][0] == constant:
            # a number below: 3/4, -3/4, (s - t)/4; the constructor keeps it positive
            bare = len(self.numerator) <= 1 and not num.startswith("-")
            return f"{num}/{self.denominator[0][1]}" if bare or num.lstrip("-").isdigit() else \
                f"({num})/{self.denominator[0][1]}"
        den = self.polynomial_text(self.denominator, power, times)
        return f"({num})/({den})"

    def __str__(self) -> str:
        return self.text()

    def __repr__(self) -> str:
        return f"RationalFunction({self.variables!r}, {self.text()!r})"

    def to_json(self) -> dict:
        """{"numerator": [[exponents, "coefficient"], ...], "denominator": ...};
        coefficients as decimal strings (they can exceed 64 bits)."""
        return {
            "numerator": [[list(e), str(c)] for e, c in self.numerator],
            "denominator": [[list(e), str(c)] for e, c in self.denominator],
        }

    @classmethod
    def from_json(cls, variables: Sequence[str], data: Mapping) -> "RationalFunction":
        return cls(variables, {tuple(e): int(c) for e, c in data["numerator"]},
                   {tuple(e): int(c) for e, c in data["denominator"]})

    def to_sympy(self, symbols=None):
        """The function as an exact sympy expression, numerator / denominator
        with integer coefficients.

        symbols: what stands for each variable: None (the default) for
        `sympy.Symbol(name)` of each name (so a variable named `I` or `E` is a
        plain symbol, not sympy's imaginary unit or Euler's number), a
        sequence in the order of `variables`, or a mapping from each variable
        name; its values are sympy symbols or any sympy expressions, which are
        substituted. Needs sympy, which tarnwick itself does not depend on."""
        try:
            import sympy
        except ImportError as error:
            raise ImportError("RationalFunction.to_sympy needs sympy: pip install sympy") from error
        if symbols is None:
            xs = [sympy.Symbol(name) for name in self.variables]
        elif isinstance(symbols, Mapping):
            missing = [name for name in self.variables if name not in symbols]
            if missing:
                raise ValueError(f"RationalFunction.to_sympy: argument symbols: no entry for "
                                 f"{', '.join(map(repr, missing))} (variables {', '.join(self.variables)})")
            xs = [sympy.sympify(symbols[name]) for name in self.variables]
        else:
            xs = [sympy.sympify(x) for x in symbols]
            if len(xs) != len(self.variables):
                raise ValueError(f"RationalFunction.to_sympy: argument symbols: {len(xs)} given for "
                                 f"{len(self.variables)} variables ({', '.join(self.variables)})")

        def polynomial(terms: Terms):
            return sympy.Add(*(sympy.Integer(c) * sympy.Mul(*(x ** k for x, k in zip(xs, e) if k))
                               for e, c in terms))
        return polynomial(self.numerator) / polynomial(self.denominator)


def _value(terms: Terms, x: Sequence[Fraction]) -> Fraction:
    total = Fraction(0)
    for e, c in terms:
        v = Fraction(c)
        for xi, k in zip(x, e):
            if k:
                v *= xi ** k
        total += v
    return total


def _value_mod(terms: Terms, x: Sequence[int], p: int) -> int:
    total = 0
    for e, c in terms:
        v = c % p
        for xi, k in zip(x, e):
            if k:
                v = v * pow(xi, k, p) % p
        total += v
    return total % p


def _product(a: Terms, b: Terms) -> dict[Monomial, int]:
    out: dict[Monomial, int] = {}
    for ea, ca in a:
        for eb, cb in b:
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return {e: c for e, c in out.items() if c}
