"""RationalFunction.to_sympy against sympy's own reading of the text form,
at random rational points."""

import random
from fractions import Fraction

import pytest
import sympy

from tarnwick_reconstruct import RationalFunction


def _random_function(rng, variables):
    def terms(count, size):
        return {tuple(rng.randrange(4) for _ in variables): rng.randrange(-size, size + 1) for _ in range(count)}
    while True:
        num, den = terms(rng.randrange(0, 6), 10 ** rng.choice([1, 3, 30])), terms(rng.randrange(1, 5), 50)
        if any(den.values()):
            return RationalFunction(variables, num, den)


@pytest.mark.parametrize("variables", [("x",), ("s", "t", "d"), ("m2", "s12", "s23", "mt2", "d")])
def test_to_sympy_agrees_with_sympy_reading_the_text(variables):
    rng = random.Random(len(variables))
    xs = [sympy.Symbol(v) for v in variables]
    for _ in range(40):
        f = _random_function(rng, variables)
        exact = f.to_sympy()
        parsed = sympy.parse_expr(f.text(power="**"), dict(zip(variables, xs)))
        assert exact.free_symbols <= set(xs)
        for _ in range(3):
            point = [Fraction(rng.randrange(-99, 100), rng.randrange(1, 30)) for _ in variables]
            at = {x: sympy.Rational(p.numerator, p.denominator) for x, p in zip(xs, point)}
            den = f.to_sympy().as_numer_denom()[1].subs(at)
            if den == 0:
                continue
            value = exact.subs(at)
            assert value.is_Rational and value == parsed.subs(at) == sympy.Rational(str(f(point)))


def test_to_sympy_symbols_and_names():
    # names sympy would read as constants stay plain symbols
    f = RationalFunction(("I", "E", "d"), {(1, 0, 0): 2, (0, 1, 1): -3}, {(0, 0, 1): 1, (0, 0, 0): 4})
    I, E, d = sympy.symbols("I E d")
    assert sympy.simplify(f.to_sympy() - (2 * I - 3 * E * d) / (d + 4)) == 0
    # by position or by name; values may be any expressions
    x, y = sympy.symbols("x y")
    assert sympy.simplify(f.to_sympy([x, y, 1]) - (2 * x - 3 * y) / 5) == 0
    assert f.to_sympy({"I": 1, "E": 1, "d": 1, "extra": 7}) == Fraction(-1, 5)
    assert RationalFunction(("s",), {}, {(0,): 1}).to_sympy() == 0
    with pytest.raises(ValueError, match="symbols: 2 given for 3 variables"):
        f.to_sympy([x, y])
    with pytest.raises(ValueError, match="no entry for 'E'"):
        f.to_sympy({"I": x, "d": y})
