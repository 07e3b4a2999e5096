"""The random choices of one attempt of the homogenised grids at one prime:
the shift s, the grid rows in w and the line parameters t, drawn from the
run's seed alone, and the rounding of point counts to the workers' batches."""

from __future__ import annotations

import random
from dataclasses import dataclass

import numpy as np

import tarnwick


def _distinct(count: int, prime: int, rng: random.Random, nonzero: bool = False) -> list[int]:
    seen: set[int] = set()
    out = []
    while len(out) < count:
        x = rng.randrange(prime)
        if (nonzero and x == 0) or x in seen:
            continue
        seen.add(x)
        out.append(x)
    return out


@dataclass
class _Choices:
    """The random choices of one attempt at one prime: the shift, the grid
    in w and the line parameters t."""

    prime: int
    shift: list[int]
    grid: list[list[int]]
    ts: list[int]

    def line(self, begin: int, end: int) -> np.ndarray:
        """Points begin..end of the first line, as the grid asks for them."""
        g = tarnwick._GridReconstruction(self.prime, 1, self.shift, self.grid, self.ts)
        return g.probe_points(begin, end)


def _choices(seed: int, k: int, attempt: int, n: int, prime: int, max_degree: int, check: int) -> _Choices:
    """Drawn from (seed, prime number k, attempt) alone, so that a run started
    again with the same seed asks for the same points (and, with a larger
    max_degree, for the same first points of each line)."""
    def stream(what):   # one stream per list: a longer list starts with the shorter one
        return random.Random(f"tarnwick {what} {seed} {k} {attempt}")
    shift = _distinct(n, prime, stream("shift"))
    grid = [_distinct(max_degree + 1, prime, stream(f"grid {v}")) for v in range(n - 1)]
    ts = _distinct(2 * max_degree + 2 + check, prime, stream("line"), nonzero=True)
    return _Choices(prime, shift, grid, ts)


def _whole_batches(k: int, batch: int, limit: int) -> int:
    """k rounded up to whole batches of `batch` points, at most `limit`. The
    lines are rounded to the black box's lanes, not to what all workers run
    at once: so a line has the same length whatever the number of workers,
    and a run resumed with another number asks for every point the first
    one stored."""
    return min(limit, -(-k // batch) * batch)
