"""Kinematic expressions: integers, exact fractions, variables, + - * / and ^
(or **) with integer exponents, and parentheses; no implicit multiplication.

    expr  := term (("+" | "-") term)*
    term  := unary (("*" | "/") unary)*
    unary := ("+" | "-") unary | power
    power := atom (("^" | "**") exponent)?
    exponent := ["-"] INTEGER | "(" ["-"] INTEGER ")"
    atom  := INTEGER | NAME | "(" expr ")"

An expression is parsed once into a tree; it can be evaluated exactly at a
rational point (Fractions) and compiled to the postfix program that the C++
evaluator runs over a prime field. Nothing is ever passed to Python's eval.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from fractions import Fraction
from typing import Mapping, Sequence, Union

from tarnwick_family.validation import FamilyError

# Operation codes of the postfix programs (src/learn/kinematics.hpp).
CONSTANT, VARIABLE, ADD, SUB, MUL, DIV, NEG, POW = range(8)
CONSTANT_LIMIT = 2**62

_TOKEN = re.compile(r"\s*(?:(\d+)|([A-Za-z_][A-Za-z_0-9]*)|(\*\*|[-+*/^()]))")


@dataclass(frozen=True)
class Node:
    op: str                      # "num", "var", "+", "-", "*", "/", "neg", "^"
    value: Union[int, str, None] = None
    args: tuple = ()


class _Parser:
    def __init__(self, text: str, variables: Sequence[str], where: str):
        self.text, self.variables, self.where = text, list(variables), where
        self.tokens: list[tuple[str, str, int]] = []
        pos = 0
        while pos < len(text):
            if text[pos:].strip() == "":
                break
            m = _TOKEN.match(text, pos)
            if m is None:
                self.fail(f"unexpected {text[pos:].lstrip()[0]!r}", len(text) - len(text[pos:].lstrip()))
            kind = "int" if m.group(1) else "name" if m.group(2) else "op"
            self.tokens.append((kind, m.group(m.lastindex), m.start(m.lastindex)))
            pos = m.end()
        self.i = 0

    def fail(self, message: str, position: int | None = None):
        at = f" at position {position + 1}" if position is not None else ""
        raise FamilyError(f"{self.where}: {self.text!r}: {message}{at}")

    def peek(self):
        return self.tokens[self.i] if self.i < len(self.tokens) else ("end", "", len(self.text))

    def take(self, value: str | None = None):
        tok = self.peek()
        if value is not None and tok[1] != value:
            self.fail(f"expected {value!r}, got {tok[1]!r}" if tok[0] != "end" else f"expected {value!r} at the end",
                      tok[2])
        self.i += 1
        return tok

    def parse(self) -> Node:
        if not self.tokens:
            self.fail("empty expression")
        node = self.expr()
        tok = self.peek()
        if tok[0] != "end":
            self.fail(f"unexpected {tok[1]!r} (a missing operator?)", tok[2])
        return node

    def expr(self) -> Node:
        node = self.term()
        while self.peek()[1] in ("+", "-") and self.peek()[0] == "op":
            op = self.take()[1]
            node = Node(op, None, (node, self.term()))
        return node

    def term(self) -> Node:
        node = self.unary()
        while self.peek()[1] in ("*", "/") and self.peek()[0] == "op":
            op = self.take()[1]
            node = Node(op, None, (node, self.unary()))
        return node

    def unary(self) -> Node:
        tok = self.peek()
        if tok[0] == "op" and tok[1] in ("+", "-"):
            self.take()
            inner = self.unary()
            return inner if tok[1] == "+" else Node("neg", None, (inner,))
        return self.power()

    def power(self) -> Node:
        base = self.atom()
        if self.peek()[1] in ("^", "**") and self.peek()[0] == "op":
            self.take()
            base = Node("^", self.exponent(), (base,))
            if self.peek()[1] in ("^", "**"):
                self.fail("write a power of a power with parentheses", self.peek()[2])
        return base

    def exponent(self) -> int:
        paren = self.peek()[1] == "("
        if paren:
            self.take("(")
        sign = 1
        if self.peek()[1] == "-":
            self.take()
            sign = -1
        tok = self.take()
        if tok[0] != "int":
            self.fail("an exponent must be an integer", tok[2])
        if paren:
            self.take(")")
        e = sign * int(tok[1])
        if abs(e) > 10**6:
            self.fail(f"exponent {e} is too large", tok[2])
        return e

    def atom(self) -> Node:
        tok = self.take()
        kind, text, pos = tok
        if kind == "int":
            if int(text) >= CONSTANT_LIMIT:
                self.fail(f"the integer {text} is too large (at most 2^62 - 1)", pos)
            return Node("num", int(text))
        if kind == "name":
            if text not in self.variables:
                known = ", ".join(self.variables) if self.variables else "none are declared"
                self.fail(f"unknown variable {text!r} (variables: {known})", pos)
            return Node("var", text)
        if text == "(":
            node = self.expr()
            self.take(")")
            return node
        if kind == "end":
            self.fail("the expression ends too early")
        self.fail(f"unexpected {text!r}", pos)


def _exact(node: Node, values: Mapping[str, Fraction]) -> Fraction:
    """Exact value; ZeroDivisionError on a zero denominator."""
    if node.op == "num":
        return Fraction(node.value)
    if node.op == "var":
        return values[node.value]
    if node.op == "neg":
        return -_exact(node.args[0], values)
    if node.op == "^":
        base = _exact(node.args[0], values)
        if base == 0 and node.value < 0:
            raise ZeroDivisionError
        return base ** node.value
    a, b = (_exact(x, values) for x in node.args)
    if node.op == "+":
        return a + b
    if node.op == "-":
        return a - b
    if node.op == "*":
        return a * b
    return a / b


# A Mersenne prime for the check that no denominator vanishes identically.
_CHECK_PRIME = 2**61 - 1


def _modular(node: Node, values: Mapping[str, int], p: int) -> int:
    """The value modulo p at residues of the variables; ZeroDivisionError
    where a denominator is 0 modulo p."""
    if node.op == "num":
        return node.value % p
    if node.op == "var":
        return values[node.value]
    if node.op == "neg":
        return -_modular(node.args[0], values, p) % p
    if node.op == "^":
        base = _modular(node.args[0], values, p)
        if node.value < 0:
            if base == 0:
                raise ZeroDivisionError
            base = pow(base, -1, p)
        return pow(base, abs(node.value), p)
    a, b = (_modular(x, values, p) for x in node.args)
    if node.op == "+":
        return (a + b) % p
    if node.op == "-":
        return (a - b) % p
    if node.op == "*":
        return a * b % p
    if b == 0:
        raise ZeroDivisionError
    return a * pow(b, -1, p) % p


def divides_by_zero_everywhere(node: Node, variables: Sequence[str]) -> bool:
    """Whether a denominator of the expression is identically zero ("s/0",
    "t/(s-s)"): it vanishes at three random points modulo a 61-bit prime,
    which a nonzero denominator of moderate degree does with negligible
    probability."""
    import random

    rng = random.Random(0x7A3)
    for _ in range(3):
        try:
            _modular(node, {v: rng.randrange(1, _CHECK_PRIME) for v in variables}, _CHECK_PRIME)
        except ZeroDivisionError:
            continue
        return False
    return True


def uses_variables(node: Node) -> bool:
    return node.op == "var" or any(uses_variables(x) for x in node.args)


class Expression:
    """A parsed kinematic expression over named variables."""

    def __init__(self, text: str, variables: Sequence[str], where: str):
        self.text = text
        self.variables = tuple(variables)
        self.where = where
        self.tree = _Parser(text, variables, where).parse()
        if not uses_variables(self.tree):
            # a constant: its exact value must exist, "1/0" is an error now
            try:
                _exact(self.tree, {})
            except ZeroDivisionError:
                raise FamilyError(f"{where}: {text!r} has a zero denominator") from None
        elif divides_by_zero_everywhere(self.tree, self.variables):
            raise FamilyError(f"{where}: {text!r} divides by zero for every value of the variables")

    def __repr__(self) -> str:
        return f"Expression({self.text!r})"

    def __str__(self) -> str:
        return self.text

    def __eq__(self, other) -> bool:
        return isinstance(other, Expression) and (self.tree, self.variables) == (other.tree, other.variables)

    def __hash__(self) -> int:
        return hash((self.tree, self.variables))

    def at(self, point: Mapping[str, Fraction]) -> Fraction:
        """The exact value at a rational point; FamilyError naming the
        expression when a denominator vanishes there."""
        try:
            return _exact(self.tree, point)
        except ZeroDivisionError:
            shown = ", ".join(f"{k} = {v}" for k, v in point.items())
            raise FamilyError(f"{self.where}: {self.text!r} has a zero denominator at {shown}") from None

    def program(self) -> list[tuple[int, int, int]]:
        """The postfix program over variable numbers."""
        out: list[tuple[int, int, int]] = []
        index = {name: i for i, name in enumerate(self.variables)}

        def emit(node: Node) -> None:
            if node.op == "num":
                out.append((CONSTANT, node.value, 1))
            elif node.op == "var":
                out.append((VARIABLE, index[node.value], 0))
            elif node.op == "neg":
                emit(node.args[0])
                out.append((NEG, 0, 0))
            elif node.op == "^":
                emit(node.args[0])
                out.append((POW, node.value, 0))
            elif node.op == "/" and node.args[1].op == "num" and node.args[1].value != 0:
                # by a number: times its inverse, a constant the evaluator
                # works out once per prime instead of dividing at every point
                if node.args[0].op == "num":
                    out.append((CONSTANT, node.args[0].value, node.args[1].value))
                else:
                    emit(node.args[0])
                    out.append((CONSTANT, 1, node.args[1].value))
                    out.append((MUL, 0, 0))
            else:
                emit(node.args[0])
                emit(node.args[1])
                out.append(({"+": ADD, "-": SUB, "*": MUL, "/": DIV}[node.op], 0, 0))

        emit(self.tree)
        return out


def constant_program(value: Fraction, where: str) -> list[tuple[int, int, int]]:
    """The program of an exact number."""
    if abs(value.numerator) >= CONSTANT_LIMIT or value.denominator >= CONSTANT_LIMIT:
        raise FamilyError(f"{where}: {value} is too large for the evaluator (numerator and denominator below 2^62)")
    return [(CONSTANT, value.numerator, value.denominator)]
