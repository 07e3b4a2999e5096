"""The core's rewriting of numerator factors under a change of momenta
(tarnwick._rewrite_numerators, with the coefficient program's steps for the
coefficients) against the unbounded-integer expansion of _Rewriter._rewrite
on random changes of momenta and numerator powers."""

import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family
from tarnwick_family.coefficients import LINEAR, CoefficientProgram
from tarnwick_family.expressions import Expression
from tarnwick_family.sectors import (KinematicPolynomial, _core_rewrites, _Rewriter, momentum_map,
                                     momentum_parts)

from test_sectors import DOUBLE_BOX, SUNRISE, SYMBOLIC_DOUBLE_BOX, SYMBOLIC_SUNRISE

MASSIVE_BOX = Family(
    loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 0, 0, -1]], masses=["m"] * 4,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
    variables=["s", "t", "m", "d"], name="massive box")


def run_program(program: CoefficientProgram, quantities: list) -> list:
    """Every value of the program, exactly, with the quantities given."""
    constants = {k: Fraction(*key) for key, k in program._constants.items()}
    values = [Fraction(1)] + list(quantities)
    steps, i = program.steps, 0
    while i < len(steps):
        kind, count = steps[i], steps[i + 1]
        terms = [(steps[i + 2 + 2 * t], steps[i + 3 + 2 * t]) for t in range(count)]
        if kind == LINEAR:
            values.append(sum((constants[c] * values[v] for v, c in terms), Fraction(0)))
        else:
            values.append(values[terms[0][0]] * values[terms[1][0]])
        i += 2 + 2 * count
    assert len(values) == program.values
    return values


def as_polynomial(c) -> dict:
    return KinematicPolynomial.of(c).terms


@pytest.mark.parametrize("family, power, count", [(SYMBOLIC_DOUBLE_BOX, 2, 15), (SYMBOLIC_SUNRISE, 4, 40),
                                                   (MASSIVE_BOX, 4, 40), (DOUBLE_BOX, 2, 15), (SUNRISE, 4, 40)])
def test_core_rewriting_equals_the_exact_expansion(family, power, count):
    """Random changes of momenta and numerator powers (1 to `power` on 1 to 3
    propagators): the same terms as _Rewriter._rewrite, and the program's
    coefficients take the polynomials' values at a random point."""
    rng = random.Random(7)
    n = family.size
    program = CoefficientProgram(len(family.quantities()))

    def value(x, q):
        return KinematicPolynomial.symbol(q) if isinstance(x, Expression) else Fraction(x)
    rewrite = _Rewriter(family, value, atom=lambda w0: program.value(w0, quantities=True))
    # any change of momenta can be rewritten; these keep the products at a point
    numeric = family.at({v: Fraction(rng.randint(2, 99), rng.randint(2, 99)) for v in family.variables}) \
        if family.variables else family
    parts = momentum_parts(numeric)
    total = len(parts[0]) * len(parts[1]) * len(parts[2])
    products = []
    for _ in range(count):
        T = momentum_map(parts, rng.randrange(total))
        props = sorted(rng.sample(range(n), rng.randint(1, min(3, n))))
        products.append(rewrite.product(T, tuple((a, rng.randint(1, power)) for a in props)))
    products.append(())   # no numerator: the term -1 at shift 0
    products = list(dict.fromkeys(products))
    core = _core_rewrites(rewrite, products, program)
    assert sorted(core) == list(range(len(products)))   # every one fits 64 bits
    point = [Fraction(rng.randint(2, 999), rng.randint(2, 999)) for _ in family.quantities()]
    values = run_program(program, point)
    for w, product in enumerate(products):
        shifts, numbers, vanishes, polynomial = core[w]
        got = {tuple(int(x) for x in d): polynomial(k).terms for k, d in enumerate(shifts.tolist())}
        want = {d: as_polynomial(c) for d, c in rewrite._rewrite(product)}
        assert got == want
        for k in range(len(shifts)):
            at = sum((c * np.prod([values[v] ** e for v, e in key], dtype=object)
                      for key, c in polynomial(k).terms.items()), Fraction(0))
            assert values[program.outputs[int(numbers[k])]] == at
            assert bool(vanishes[k]) == (polynomial(k).terms == {(): Fraction(-1)})


def _factors(*factors):
    """The core's flat arguments for one product of (power, den, [(b, v)],
    atom or None, w0)."""
    return dict(
        n=3, product_starts=[0, len(factors)], power=[f[0] for f in factors], den=[f[1] for f in factors],
        linear_starts=np.cumsum([0] + [len(f[2]) for f in factors]),
        linear_b=[b for f in factors for b, _ in f[2]], linear_v=[v for f in factors for _, v in f[2]],
        symbolic=[f[3] is not None for f in factors], atom=[f[3] or 0 for f in factors],
        w0_num=[Fraction(f[4]).numerator for f in factors], w0_den=[Fraction(f[4]).denominator for f in factors],
        values=2)


def test_core_rewriting_hands_back_what_leaves_64_bits_and_refuses_bad_input():
    """A coefficient past 64 bits leaves the product to the caller (nothing
    of it is written); inconsistent arguments raise naming the fault."""
    small = _factors((2, 3, [(0, 1), (2, -2)], None, Fraction(5, 7)))
    got = tarnwick._rewrite_numerators(**small)
    assert got["rewritten"].tolist() == [1] and got["term_starts"].tolist() == [0, 6]
    # (x D0 + 2^40)^2: 2^80 does not fit
    big = _factors((2, 1, [(0, 1)], None, 2**40), (1, 1, [(1, 1)], 1, 0))
    got = tarnwick._rewrite_numerators(**big)
    assert got["rewritten"].tolist() == [0] and got["term_starts"].tolist() == [0, 0] and len(got["shifts"]) == 0
    assert got["steps"].tolist() == [] and got["values"] == 2
    for bad, message in [(dict(linear_b=[0, 3]), "propagator 3 out of range"),
                         (dict(den=[0]), "denominator"), (dict(power=[0]), "power 0"),
                         (dict(atom=[0], symbolic=[1], values=0), "not defined yet")]:
        with pytest.raises(ValueError, match=message):
            tarnwick._rewrite_numerators(**dict(small, **bad))
