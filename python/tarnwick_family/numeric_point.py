"""A point of a family's variables written on one line, as on the command
line: `s=13,t=17/3,d=37/7`. Values are exact integers or fractions p/q
(read by the family files' own number parser); every variable needs one.

    point = parse_point("s=13,t=17/3,d=37/7", family.variables)
    numeric = family.at(point)
"""

from __future__ import annotations

from fractions import Fraction
from typing import Sequence

from tarnwick_family.validation import FamilyError, parse_fraction

__all__ = ["parse_point"]


def parse_point(text: str, variables: Sequence[str], where: str = "--at") -> dict[str, Fraction]:
    """{variable: value} from `NAME=VALUE,NAME=VALUE,...`; FamilyError
    naming an item that is no NAME=VALUE, an unknown, repeated or missing
    variable, or a value that is no exact number."""
    names = tuple(variables)
    if not names:
        raise FamilyError(f"{where}: the family has no variables to give values to")
    known = ", ".join(names)
    point: dict[str, Fraction] = {}
    for item in text.split(","):
        name, eq, value = item.partition("=")
        name, value = name.strip(), value.strip()
        if not eq or not name or not value:
            raise FamilyError(f"{where}: {item.strip()!r} is not NAME=VALUE (for example "
                              f"{names[0]}=13 or {names[0]}=17/3)")
        if name not in names:
            raise FamilyError(f"{where}: unknown variable {name!r} (the family's variables: {known})")
        if name in point:
            raise FamilyError(f"{where}: {name!r} is given twice")
        point[name] = parse_fraction(value, f"{where}: {name}")
    missing = [v for v in names if v not in point]
    if missing:
        raise FamilyError(f"{where}: no value for {', '.join(map(repr, missing))} (the family's variables: {known})")
    return point
