"""Checking the settings of an integral family, from a file or from Python.

Every check names where the bad value sits (the file and key, or the Python
argument, and the element as ``key[i][j]``, 0-based) and what is wrong with it.
The family file's keys, their types and their defaults are listed in FILE_KEYS
and in docs/families.md; anything else is an error.
"""

from __future__ import annotations

import itertools
import math
import operator
import os
import re
from fractions import Fraction
from typing import Any, Sequence

INT32_MAX = 2**31 - 1


class FamilyError(ValueError):
    """A family setting that is missing, unknown, of the wrong kind or out of
    range; the message names where it sits and the fault."""


class FamilyTypeError(FamilyError, TypeError):
    """A family setting of the wrong kind (a float where an integer belongs,
    a string where a list belongs, ...)."""


# Keys of a family file: (required, what it holds). Defaults of the optional
# ones are applied by the loader; see docs/families.md.
FILE_KEYS: dict[str, tuple[bool, str]] = {
    "name": (False, "a string (default: the file name)"),
    "loops": (True, "an integer >= 1"),
    "externals": (True, "an integer >= 0"),
    "propagators": (True, "a list of integer momentum-coefficient rows, or with loop_momenta a list of "
                          "[momentum, mass^2] pairs or \"q^2 - m^2\" strings"),
    "masses": (True, "a list of squared masses, one per propagator"),
    "products": (False, "the symmetric E x E matrix of external scalar products (required when externals > 0)"),
    "dimension": (True, "the space-time dimension d"),
    "variables": (False, "a list of variable names (default: none)"),
    "top": (False, "a 0/1 list over the propagators (default: the propagators of the targets' sectors, all 1 without targets)"),
    "dots": (False, "an integer >= 0 (default 1)"),
    "numerators": (False, "an integer >= 0 (default 1)"),
    "targets": (False, "a list of exponent lists, or the name of a file of them, one a line (default: none)"),
    "target_ranges": (False, "a list of ranges {sectors = [...], r = ..., s = ..., d = ...}: every integral of "
                             "those sectors and their subsectors up to r, s and d (added to the targets)"),
    "preferred_masters": (False, "a list of exponent lists, or the name of a file of them: masters chosen "
                                 "before any other"),
    # the momentum form (see tarnwick_family.momenta): loops, externals,
    # masses and products then follow from these and the propagators
    "loop_momenta": (False, "a list of loop-momentum names (the family written with momenta)"),
    "external_momenta": (False, "a list of external-momentum names (with loop_momenta)"),
    "momentum_conservation": (False, "a pair [dependent momentum, expression], such as [\"p4\", \"-p1-p2-p3\"]"),
    "scalar_products": (False, "a list of rules [[\"p1\", \"p2\"], value] for the external scalar products"),
}

# Keys the momentum form replaces: not required with loop_momenta.
ROW_FORM_KEYS = ("loops", "externals", "masses")


def _kind(value: Any) -> str:
    return type(value).__name__


def _show(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def check_int(value: Any, where: str, low: int | None = None, high: int | None = None) -> int:
    """An integer (a bool or float is not one), within [low, high] when given."""
    if isinstance(value, bool) or isinstance(value, (float, complex, str, bytes)):
        raise FamilyTypeError(f"{where}: expected an integer, got {_show(value)} ({_kind(value)})")
    try:
        number = operator.index(value)
    except TypeError:
        raise FamilyTypeError(f"{where}: expected an integer, got {_show(value)} ({_kind(value)})") from None
    if low is not None and number < low:
        raise FamilyError(f"{where}: must be at least {low}, got {number}")
    if high is not None and number > high:
        raise FamilyError(f"{where}: must be at most {high}, got {number}")
    return number


def check_list(value: Any, where: str, length: int | None = None, what: str = "a list") -> list:
    """A list or tuple (not a string), of `length` items when given."""
    if isinstance(value, (str, bytes, dict)) or not isinstance(value, (list, tuple)):
        raise FamilyTypeError(f"{where}: expected {what}, got {_show(value)} ({_kind(value)})")
    if length is not None and len(value) != length:
        raise FamilyError(f"{where}: needs {length} item{'s' if length != 1 else ''}, got {len(value)}")
    return list(value)


_FRACTION = re.compile(r"\s*([+-]?\d+)\s*(?:/\s*([+-]?\d+)\s*)?")


def parse_fraction(text: str, where: str) -> Fraction:
    """An integer or an exact fraction written as "p/q"."""
    m = _FRACTION.fullmatch(text)
    if m is None:
        raise FamilyError(f"{where}: {text!r} is not an integer or an exact fraction p/q")
    numerator = int(m.group(1))
    denominator = int(m.group(2)) if m.group(2) is not None else 1
    if denominator == 0:
        raise FamilyError(f"{where}: {text!r} has a zero denominator")
    return Fraction(numerator, denominator)


def check_number(value: Any, where: str) -> Fraction:
    """An exact number: an integer, a Fraction, or a string "p" or "p/q"."""
    if isinstance(value, bool):
        raise FamilyTypeError(f"{where}: expected an integer or an exact fraction, got {value!r} (bool)")
    if isinstance(value, Fraction):
        return value
    if isinstance(value, str):
        return parse_fraction(value, where)
    if isinstance(value, float):
        raise FamilyTypeError(
            f"{where}: expected an integer or an exact fraction, got {value!r} (float); "
            f"write fractions exactly, as a string such as \"3/2\"")
    try:
        return Fraction(operator.index(value))
    except TypeError:
        raise FamilyTypeError(
            f"{where}: expected an integer or an exact fraction, got {_show(value)} ({_kind(value)})") from None


def check_variables(variables: Any, where: str) -> tuple[str, ...]:
    """Distinct variable names (identifiers)."""
    import keyword

    names = check_list(variables, where, what="a list of variable names")
    seen: list[str] = []
    for i, name in enumerate(names):
        if not isinstance(name, str):
            raise FamilyTypeError(f"{where}[{i}]: expected a name, got {_show(name)} ({_kind(name)})")
        if not name.isidentifier() or keyword.iskeyword(name):
            raise FamilyError(f"{where}[{i}]: {name!r} is not a valid variable name")
        if name in seen:
            raise FamilyError(f"{where}[{i}]: {name!r} appears twice")
        seen.append(name)
    return tuple(seen)


def check_value(value: Any, where: str, variables: Sequence[str]):
    """An exact number (Fraction) or, for a string that uses the family's
    variables, a parsed Expression; a constant expression is folded."""
    from tarnwick_family.expressions import Expression, uses_variables

    if isinstance(value, Expression):
        value = value.text
    if isinstance(value, str):
        expr = Expression(value, variables, where)
        return expr if uses_variables(expr.tree) else expr.at({})
    return check_number(value, where)


def same_value(x: Any, y: Any, variables: Sequence[str]) -> bool:
    """Whether two kinematic values agree: exactly for numbers, at three
    random rational points for expressions (a difference of rational functions
    vanishes there by accident with negligible probability)."""
    from tarnwick_family.expressions import Expression

    if not isinstance(x, Expression) and not isinstance(y, Expression):
        return x == y
    import random

    rng = random.Random(20261216)
    for _ in range(3):
        point = {v: Fraction(rng.randrange(1, 10**9), rng.randrange(1, 10**9)) for v in variables}
        try:
            vx = x.at(point) if isinstance(x, Expression) else x
            vy = y.at(point) if isinstance(y, Expression) else y
        except FamilyError:
            continue
        if vx != vy:
            return False
    return True


def propagator_count(loops: int, externals: int) -> int:
    return loops * (loops + 1) // 2 + loops * externals


def check_shape(loops: Any, externals: Any, propagators: Any, where: "Where") -> tuple[int, int, list[list[int]]]:
    """Loop and external counts and the propagators' momentum coefficients."""
    L = check_int(loops, where("loops"), low=1, high=64)
    E = check_int(externals, where("externals"), low=0, high=64)
    n = propagator_count(L, E)
    rows = check_list(propagators, where("propagators"), what="a list of momentum-coefficient rows")
    if len(rows) != n:
        raise FamilyError(
            f"{where('propagators')}: a family with {_plural(L, 'loop')} and {_plural(E, 'external momentum', 'external momenta')} "
            f"needs {_plural(n, 'propagator')} (add irreducible numerators), got {len(rows)}")
    momenta = []
    for a, row in enumerate(rows):
        coeffs = check_list(row, where(f"propagators[{a}]"), length=L + E, what=f"a list of {_plural(L + E, 'integer')}")
        momenta.append([check_int(c, where(f"propagators[{a}][{j}]"), low=-INT32_MAX, high=INT32_MAX)
                        for j, c in enumerate(coeffs)])
    return L, E, momenta


def check_products(products: Any, externals: int, where: "Where", number=check_number,
                   same=lambda x, y: x == y) -> list[list[Any]]:
    """The symmetric E x E matrix of external scalar products."""
    if externals == 0:
        if products is None or (isinstance(products, (list, tuple)) and len(products) == 0):
            return []
        raise FamilyError(f"{where('products')}: a family without external momenta has no scalar products")
    if products is None:
        raise FamilyError(f"{where('products')}: missing; a family with {_plural(externals, 'external momentum', 'external momenta')} "
                          f"needs the {externals} x {externals} matrix of their scalar products")
    rows = check_list(products, where("products"), length=externals, what=f"a {externals} x {externals} matrix")
    matrix = []
    for i, row in enumerate(rows):
        items = check_list(row, where(f"products[{i}]"), length=externals, what=f"a list of {_plural(externals, 'value')}")
        matrix.append([number(x, where(f"products[{i}][{j}]")) for j, x in enumerate(items)])
    for i in range(externals):
        for j in range(i + 1, externals):
            if not same(matrix[i][j], matrix[j][i]):
                raise FamilyError(
                    f"{where('products')}: not symmetric: products[{i}][{j}] = {rows[i][j]!r} but "
                    f"products[{j}][{i}] = {rows[j][i]!r} (p{i + 1}.p{j + 1} = p{j + 1}.p{i + 1})")
    return matrix


def check_exponents(value: Any, n: int, where: str) -> tuple[int, ...]:
    # the common case, plain ints in range, without building a message per item
    if (type(value) is tuple or type(value) is list) and len(value) == n and all(
            type(x) is int and -INT32_MAX <= x <= INT32_MAX for x in value):
        return tuple(value)
    items = check_list(value, where, length=n, what=f"a list of {_plural(n, 'integer exponent')}")
    return tuple(check_int(x, f"{where}[{a}]", low=-INT32_MAX, high=INT32_MAX) for a, x in enumerate(items))


def check_top(top: Any, n: int, where: str) -> list[int]:
    items = check_list(top, where, length=n, what=f"a list of {_plural(n, 'zero or one', 'zeros and ones')}")
    mask = [check_int(x, f"{where}[{a}]", low=0, high=1) for a, x in enumerate(items)]
    if not any(mask):
        raise FamilyError(f"{where}: names no propagator; a top sector needs at least one 1")
    return mask


def check_targets(targets: Any, n: int, where: str) -> list[tuple[int, ...]]:
    items = check_list(targets, where, what="a list of exponent lists")
    # the common case, tuples or lists of plain ints in range, checked in C loops
    kinds = set(map(type, items))
    if kinds and kinds <= {tuple, list} and set(map(len, items)) == {n}:
        flat = list(itertools.chain.from_iterable(items))
        if not flat or (set(map(type, flat)) == {int} and -INT32_MAX <= min(flat) and max(flat) <= INT32_MAX):
            return list(items) if kinds == {tuple} else [tuple(t) for t in items]
    return [check_exponents(t, n, f"{where}[{i}]") for i, t in enumerate(items)]


def _plural(count: int, one: str, many: str | None = None) -> str:
    return f"{count} {one if count == 1 else (many or one + 's')}"


class Where:
    """Names a setting in messages: a file's key, or a Python argument."""

    def __init__(self, prefix: str, kind: str):
        self.prefix = prefix
        self.kind = kind

    def __call__(self, key: str) -> str:
        return f"{self.prefix}{self.kind} {key}"


def file_where(path: str) -> Where:
    return Where(f"{path}: ", "key")


def argument_where(function: str) -> Where:
    return Where(f"{function}: ", "argument")


# Seeds and memory.

def seed_count(top: Sequence[int], dots: int, numerators: int) -> int:
    """Number of seeds under `top` (see tarnwick.seed_integrals), exactly, with
    no seed made: per sector of p propagators, C(p + dots, p) ways to place up
    to `dots` extra powers and C(n - p + numerators, n - p) to place up to
    `numerators` numerator powers."""
    n = len(top)
    t = sum(1 for x in top if x)
    total = 0
    for p in range(1, t + 1):
        total += math.comb(t, p) * math.comb(p + dots, p) * math.comb(n - p + numerators, n - p)
    return total


# Bytes one generated equation costs through generation, reduction and the
# reduction table, with a margin of about 3: measured peak resident sizes of
# `tarnwick family` on the double box are 132 MB for 142,276 equations and
# 939 MB for 1,440,802 (2 dots, 2 numerators), about 650 bytes each.
BYTES_PER_EQUATION = 2000


def available_memory() -> int:
    """Bytes this process may still use: MemAvailable, else physical memory."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return 2**40


def _size(bytes_: float) -> str:
    for unit in ("B", "kB", "MB", "GB", "TB", "PB"):
        if bytes_ < 1000 or unit == "PB":
            return f"{bytes_:.3g} {unit}"
        bytes_ /= 1000
    return f"{bytes_:.3g} PB"


def check_seed_size(top: Sequence[int], dots: int, numerators: int, loops: int, externals: int,
                    where: str = "seeds") -> int:
    """The number of seeds, or FamilyError when their IBP system cannot fit in
    memory (or in the 32-bit integral numbering) with the estimate."""
    seeds = seed_count(top, dots, numerators)
    equations = seeds * loops * (loops + externals)
    estimate = equations * BYTES_PER_EQUATION
    available = available_memory()
    if equations > INT32_MAX or estimate > available:
        raise FamilyError(
            f"{where}: dots {dots} and numerators {numerators} give {seeds:,} seeds and {equations:,} IBP equations, "
            f"an estimated {_size(estimate)} against {_size(available)} available; "
            f"lower dots or numerators, or narrow top")
    return seeds
