"""The coefficients of symmetry relations as one shared straight-line program.

Every coefficient is a polynomial in the family's kinematic quantities
(squared masses, external products, d). They share their monomials, so one
program over a value array holds them all: value 0 is 1, values 1 .. Q the
quantities, then one value per step, either a product of two earlier values
or a linear combination of earlier values with exact rational constants of
any size. The core evaluates it once per point (src/learn/coefficient_program).

    program = CoefficientProgram(quantities)
    k = program.coefficient(polynomial, quantities=True)   # a KinematicPolynomial or a number
    v = program.value(w0, quantities=True)     # a value to build further polynomials on
    steps, constants, outputs = program.arrays()

Equal coefficients get the same number; each monomial is built once, from a
shorter one times one quantity.
"""

from __future__ import annotations

from fractions import Fraction

import numpy as np

LINEAR, PRODUCT = 0, 1


def _limbs(x: int) -> list[int]:
    """The 32-bit limbs of x >= 0, least significant first (at least one)."""
    out = []
    while True:
        out.append(x & 0xFFFFFFFF)
        x >>= 32
        if not x:
            return out


class CoefficientProgram:
    """The growing program; see the module's docstring."""

    def __init__(self, quantities: int):
        self.quantities = quantities
        self.values = 1 + quantities
        self.steps: list[int] = []
        self.constant_words: list[int] = []
        self._constants: dict[tuple[int, int], int] = {}
        self._monomials: dict[tuple, int] = {(): 0}
        self._linear: dict[tuple, int] = {}
        self._outputs: dict[int, int] = {}
        self.outputs: list[int] = []

    def constant(self, x) -> int:
        """The number of the exact constant x."""
        x = x if isinstance(x, Fraction) else Fraction(x)
        key = (x.numerator, x.denominator)
        k = self._constants.get(key)
        if k is None:
            k = self._constants[key] = len(self._constants)
            num, den = _limbs(abs(x.numerator)), _limbs(x.denominator)
            self.constant_words += [int(x.numerator < 0), len(num), len(den)] + num + den
        return k

    def _step(self, kind: int, terms: list[tuple[int, int]]) -> int:
        self.steps += [kind, len(terms)]
        for v, c in terms:
            self.steps += [v, c]
        self.values += 1
        return self.values - 1

    def monomial(self, powers: tuple) -> int:
        """The value of the monomial ((v, power), ...) of earlier values v
        (sorted by v, powers positive)."""
        got = self._monomials.get(powers)
        if got is not None:
            return got
        v, e = powers[-1]
        shorter = powers[:-1] + (((v, e - 1),) if e > 1 else ())
        got = self._step(PRODUCT, [(self.monomial(shorter), 0), (v, 0)])
        self._monomials[powers] = got
        return got

    def _linear_of(self, key: tuple) -> int:
        """The value sum (a/b) * value over the sorted (value, a, b) triples of `key`."""
        if len(key) == 1 and key[0][1] == key[0][2] == 1:
            return key[0][0]
        got = self._linear.get(key)
        if got is None:
            got = self._linear[key] = self._step(LINEAR, [(v, self.constant(Fraction(a, b))) for v, a, b in key])
        return got

    def linear(self, terms) -> int:
        """The value sum c * value over (value, c) pairs (values distinct)."""
        # integers only: hashing a Fraction costs a modular inverse
        key = tuple(sorted((v, c.numerator, c.denominator) for v, c in
                           ((v, c if isinstance(c, Fraction) else Fraction(c)) for v, c in terms) if c))
        return self._linear_of(key)

    def value(self, c, quantities: bool = False) -> int:
        """The value of c: a number, or a polynomial {((v, power), ...):
        Fraction} (a KinematicPolynomial's terms) in earlier values v, or
        with quantities=True in quantities q (value 1 + q)."""
        if not hasattr(c, "terms"):
            return self.linear([(0, c)]) if c != 1 else 0
        terms = c.terms.items()
        if quantities:
            terms = [(tuple((1 + q, e) for q, e in k), x) for k, x in terms]
        monomials, monomial = self._monomials, self.monomial
        # integers only: hashing a Fraction costs a modular inverse
        key = []
        for k, x in terms:
            v = monomials.get(k)
            key.append((monomial(k) if v is None else v, x.numerator, x.denominator))
        key.sort()
        key = tuple(key)
        return self._linear_of(key)

    def coefficient(self, c, quantities: bool = False) -> int:
        """The number of coefficient c (see value)."""
        return self._output(self.value(c, quantities))

    def _output(self, v: int) -> int:
        k = self._outputs.get(v)
        if k is None:
            k = self._outputs[v] = len(self.outputs)
            self.outputs.append(v)
        return k

    def coefficients_of_values(self, values) -> np.ndarray:
        """The coefficient numbers of the values `values` (an integer array),
        as uint32: equal values, equal numbers."""
        values = np.asarray(values, dtype=np.int64)
        if not len(values):
            return np.zeros(0, dtype=np.uint32)
        distinct, inverse = np.unique(values, return_inverse=True)
        numbers = np.asarray([self._output(v) for v in distinct.tolist()], dtype=np.uint32)
        return numbers[inverse.reshape(-1)]

    def append_steps(self, steps, constant_slots, constant_num, constant_den, values: int) -> None:
        """Steps built elsewhere in this program's flat form (the core's
        coefficient_steps, for a program that had `self.values` values), with
        their own constants num / den: the entries at `constant_slots` are
        numbers into those, mapped here onto this program's; `values` is the
        count of values after them."""
        steps = np.array(steps, dtype=np.int64)
        if len(constant_slots):
            mine = np.asarray([self.constant(Fraction(a, b)) for a, b in
                               zip(np.asarray(constant_num).tolist(), np.asarray(constant_den).tolist())],
                              dtype=np.int64)
            slots = np.asarray(constant_slots, dtype=np.int64)
            steps[slots] = mine[steps[slots]]
        self.steps.extend(steps.tolist())
        self.values = int(values)

    def arrays(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """(coefficient_steps, coefficient_constants, coefficient_outputs) as
        tarnwick._learn_reduction takes them."""
        return (np.asarray(self.steps, dtype=np.uint32), np.asarray(self.constant_words, dtype=np.uint32),
                np.asarray(self.outputs, dtype=np.uint32))
