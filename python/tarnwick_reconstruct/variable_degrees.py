"""Each function's degrees in each variable over one prime, from one line
per variable.

Along x = q + t e_v (q a random point), a function N / D restricts to a
univariate rational function whose degrees are, at a generic q, those of N
and D in x_v; Thiele's interpolation on the line finds them as the probe
line finds the total degrees. The sparse path uses them to bound each line
coefficient's degree in each variable, so that Zippel's method ends a
variable once that degree is reached instead of waiting for `check`
vanishing differences (in the variables of low degree, those are a large
share of the steps), and a coefficient of degree 0 in a variable takes no
step in it. A line costs about the sum of the two degrees in its variable
plus the confirmations; the lines of all variables are asked for at once.
"""

from __future__ import annotations

import random
from dataclasses import dataclass
from typing import Callable

import numpy as np

from tarnwick_reconstruct.dense_grid import _Choices, _whole_batches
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


def variable_degrees(ev: Evaluations, ch: _Choices, todo: list[int], variables: list[int], check: int,
                     max_degree: int, hint: int, rng: random.Random,
                     probe: Callable) -> tuple[np.ndarray, np.ndarray] | None:
    """(numerator degrees, denominator degrees), each (len(todo), len(variables)):
    of every component in `todo` in each of `variables` (a vanishing
    numerator has degree -1); None when some denominator vanishes at the
    random point (the caller goes on without the bounds). probe(ev, line,
    todo, check, max_degree, hint) -> (todo, degrees (C, 2), values) or None:
    the total degrees along a line, as the probe line of the sparse path."""
    p, n = ch.prime, len(ch.shift)
    base = [rng.randrange(1, p) for _ in range(n)]
    lines = [_AxisLine(ch, base, v) for v in variables]
    want = _whole_batches(max(2 * check + 4, hint), ev.batch, len(ch.ts))
    for line in lines:   # every line's first points in flight together
        ev.prefetch(line.line(0, want), p)
    num = np.empty((len(todo), len(variables)), dtype=np.int32)
    den = np.empty_like(num)
    for j, line in enumerate(lines):
        got = probe(ev, line, todo, check, max_degree, hint)
        if got is None:
            return None
        degrees = np.asarray(got[1])
        num[:, j], den[:, j] = degrees[:, 0], degrees[:, 1]
    return num, den
