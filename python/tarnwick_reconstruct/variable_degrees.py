"""Each function's degrees in each variable over one prime, from lines
parallel to the axes.

Along x = q + t e_v (q a random point), a function N / D restricts to a
univariate rational function whose degrees are, at a generic q, those of N
and D in x_v; Thiele's interpolation on the line finds them as the probe
line finds the total degrees. The sparse path uses them to bound each line
coefficient's degree in each variable, so that Zippel's method ends a
variable once that degree is reached instead of waiting for `check`
vanishing differences (in the variables of low degree, those are a large
share of the steps), and a coefficient of degree 0 in a variable takes no
step in it. axis_lines gives two lines per variable, through q and through
a second point that agrees with q in x_v only (variable_factors.py reads
the denominators' one-variable factors off the pair); a line costs about
the sum of the two degrees in its variable plus the confirmations, and the
lines of all variables are asked for at once.
"""

from __future__ import annotations

import random
from dataclasses import dataclass
from typing import Callable

import numpy as np

from tarnwick_reconstruct.grid_choices import _Choices, _whole_batches
from tarnwick_reconstruct.evaluations import Evaluations


@dataclass
class _AxisLine:
    """The line q + t e_v with the line parameters, shift and grid of `ch`
    (the probe reads only the parameters and the points)."""

    ch: _Choices
    base: list[int]
    v: int

    @property
    def prime(self) -> int:
        return self.ch.prime

    @property
    def shift(self) -> list[int]:
        return self.ch.shift

    @property
    def grid(self) -> list[list[int]]:
        return self.ch.grid

    @property
    def ts(self) -> list[int]:
        return self.ch.ts

    def line(self, begin: int, end: int) -> np.ndarray:
        p = self.ch.prime
        out = np.tile(np.asarray(self.base, dtype=np.uint64), (end - begin, 1))
        out[:, self.v] = np.asarray([(self.base[self.v] + t) % p for t in self.ch.ts[begin:end]], dtype=np.uint64)
        return out


def axis_lines(ev: Evaluations, ch: _Choices, todo: list[int], check: int, max_degree: int, hint: int,
               rng: random.Random, probe: Callable) -> tuple[list[int], list] | None:
    """Two lines per variable v: x = q + t e_v and x = q' + t e_v, where q'
    is fresh but for q'_v = q_v: (q, per variable ((degrees (C, 2), values),
    (degrees, values))), the values of todo's components at the points of
    the line (as many as the degrees needed); None when some denominator
    vanishes at a base point."""
    p, n = ch.prime, len(ch.shift)
    base = [rng.randrange(1, p) for _ in range(n)]
    lines = []
    for v in range(n):
        other = [rng.randrange(1, p) for _ in range(n)]
        other[v] = base[v]
        lines += [_AxisLine(ch, base, v), _AxisLine(ch, other, v)]
    want = _whole_batches(max(2 * check + 4, hint), ev.lanes, len(ch.ts))
    for line in lines:   # every line's first points in flight together
        ev.prefetch(line.line(0, want), p)
    got = []
    for line in lines:
        found = probe(ev, line, todo, check, max_degree, hint)
        if found is None:
            return None
        got.append((np.asarray(found[1]), found[2]))
    return base, [(got[2 * v], got[2 * v + 1]) for v in range(n)]


def variable_degrees(ev: Evaluations, ch: _Choices, todo: list[int], check: int, max_degree: int, hint: int,
                     rng: random.Random, probe: Callable) -> tuple[np.ndarray, np.ndarray] | None:
    """(numerator degrees, denominator degrees), each (len(todo), n): of
    every component in `todo` in each variable (a vanishing numerator has
    degree -1), from the first of axis_lines' two lines per variable; None
    when some denominator vanishes at a base point."""
    got = axis_lines(ev, ch, todo, check, max_degree, hint, rng, probe)
    return None if got is None else line_degrees(got[1])


def line_degrees(lines) -> tuple[np.ndarray, np.ndarray]:
    """(numerator degrees, denominator degrees) (C, n) from axis_lines' lines
    (the first line of each variable)."""
    num = np.stack([lines[v][0][0][:, 0] for v in range(len(lines))], axis=1).astype(np.int32)
    den = np.stack([lines[v][0][0][:, 1] for v in range(len(lines))], axis=1).astype(np.int32)
    return num, den
