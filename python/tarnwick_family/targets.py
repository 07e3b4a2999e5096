"""Lists of integrals as physicists ask for them: every integral of given
sectors (and of their subsectors) up to r (the sum of the positive exponents),
s (the sum of the numerator powers) and d (dots: r minus the number of
positive exponents), and lists in files, one integral a line.

A range in a family file::

    target_ranges = [{sectors = [127], r = 9, s = 2, d = 2}]

`sectors` holds bitmasks (bit a: propagator a, as Kira numbers sectors) or
0/1 lists over the propagators; `d` is optional (no limit beyond r).

A list file holds one integral a line, written `1 1 0 -1`, `[1,1,0,-1]`,
`1,1,0,-1` or `fam[1,1,0,-1]` (any head); `#` starts a comment.
"""

from __future__ import annotations

import itertools
import re
from functools import lru_cache
from typing import Any, Iterable, Sequence

from tarnwick_family.validation import FamilyError, check_int, check_list

Exponents = tuple[int, ...]
RANGE_KEYS = ("sectors", "r", "s", "d")


@lru_cache(maxsize=None)
def _bounded(slots: int, total: int) -> tuple[Exponents, ...]:
    """Every tuple of `slots` integers >= 0 with sum at most `total`."""
    if slots == 0:
        return ((),)
    out = []
    for first in range(total + 1):
        out.extend((first, *rest) for rest in _bounded(slots - 1, total - first))
    return tuple(out)


def integrals_of_sectors(n: int, sectors: Iterable[int], r: int, s: int, d: int | None = None) -> list[Exponents]:
    """Every integral whose sector lies under one of `sectors` (bitmasks over
    n propagators), with r' <= r, s' <= s and dots <= d (the empty sector
    excluded), each once, sector by sector in the order of first appearance."""
    subsectors: list[int] = []
    seen: set[int] = set()
    for top in sectors:
        # every nonempty subset of top, top first
        sub = top
        while sub:
            if sub not in seen:
                seen.add(sub)
                subsectors.append(sub)
            sub = (sub - 1) & top
    out: list[Exponents] = []
    for sector in subsectors:
        on = [a for a in range(n) if sector >> a & 1]
        off = [a for a in range(n) if not sector >> a & 1]
        extra = r - len(on)
        if d is not None:
            extra = min(extra, d)
        if extra < 0:
            continue
        template = [0] * n
        numerators = _bounded(len(off), s)
        for dots in _bounded(len(on), extra):
            for a, x in zip(on, dots):
                template[a] = x + 1
            for powers in numerators:
                for a, x in zip(off, powers):
                    template[a] = -x
                out.append(tuple(template))
    return out


def sector_mask(value: Any, n: int, where: str) -> int:
    """A sector as a bitmask (Kira's numbering) from an integer or a 0/1 list."""
    if isinstance(value, (list, tuple)):
        items = check_list(value, where, length=n, what=f"a list of {n} zeros and ones")
        bits = [check_int(x, f"{where}[{a}]", low=0, high=1) for a, x in enumerate(items)]
        mask = sum(1 << a for a, x in enumerate(bits) if x)
    else:
        mask = check_int(value, where, low=0, high=2**n - 1)
    if mask == 0:
        raise FamilyError(f"{where}: names no propagator; a sector needs at least one")
    return mask


def check_ranges(value: Any, n: int, where: str) -> list[Exponents]:
    """The integrals of a list of ranges {sectors, r, s, d}."""
    ranges = check_list(value, where, what="a list of ranges {sectors, r, s, d}")
    out: list[Exponents] = []
    for i, item in enumerate(ranges):
        at = f"{where}[{i}]"
        if not isinstance(item, dict):
            raise FamilyError(f"{at}: expected a table {{sectors = [...], r = ..., s = ...}}, got {item!r}")
        for key in item:
            if key not in RANGE_KEYS:
                raise FamilyError(f"{at}: unknown key {key!r}; a range has {', '.join(RANGE_KEYS)} (d optional)")
        for key in ("sectors", "r", "s"):
            if key not in item:
                raise FamilyError(f"{at}: missing {key!r}")
        sectors = [sector_mask(x, n, f"{at}.sectors[{k}]")
                   for k, x in enumerate(check_list(item["sectors"], f"{at}.sectors", what="a list of sectors"))]
        r = check_int(item["r"], f"{at}.r", low=1, high=64)
        s = check_int(item["s"], f"{at}.s", low=0, high=64)
        d = check_int(item["d"], f"{at}.d", low=0, high=64) if "d" in item else None
        out.extend(integrals_of_sectors(n, sectors, r, s, d))
    return out


_HEAD = re.compile(r"^\s*(?:[A-Za-z_][A-Za-z_0-9]*\s*)?[\[({]?(.*?)[\])}]?\s*$")
_INT = re.compile(r"[+-]?\d+")


def read_integral_list(path: str, n: int, where: str) -> list[Exponents]:
    """The integrals of a list file (see the module docstring), each of n
    exponents; FamilyError naming the file and line otherwise."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except (FileNotFoundError, IsADirectoryError):
        raise FamilyError(f"{where}: expected a list of exponent lists or the name of a file of them; "
                          f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as e:
        raise FamilyError(f"{where}: {path}: cannot be read: {e}") from None
    out: list[Exponents] = []
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        m = _HEAD.match(text)
        body = m.group(1) if m else text
        parts = [p for p in re.split(r"[\s,]+", body.strip()) if p]
        if not parts or not all(_INT.fullmatch(p) for p in parts):
            raise FamilyError(f"{path}:{number}: {text!r} is not an integral (write exponents such as "
                              f"'1 1 0 -1', '[1,1,0,-1]' or 'fam[1,1,0,-1]')")
        if len(parts) != n:
            raise FamilyError(f"{path}:{number}: {text!r} has {len(parts)} exponents, the family {n}")
        out.append(tuple(int(p) for p in parts))
    return out


def merged(*lists: Sequence[Exponents]) -> list[Exponents]:
    """The lists' integrals in order, each once."""
    return list(dict.fromkeys(itertools.chain(*lists)))
