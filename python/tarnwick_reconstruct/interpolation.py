"""What an interpolation over one prime hands the rest of the engine, and
what it must provide to be scheduled over the primes.

An algorithm over one prime (the dense homogenised grid, dense_grid.py; a
sparse one beside it) turns evaluations modulo a prime into an Image per
component: the terms of its numerator and denominator modulo that prime,
normalised so that the denominator's first term is 1. The scheduling over
primes (schedule.py) asks it for the images of the components still open,
combines them over the primes (rational_reconstruction.py) and checks the
candidates (checking.py); it knows nothing else of the algorithm.
"""

from __future__ import annotations

import math

from dataclasses import dataclass
from typing import Callable, Protocol

import numpy as np

from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.stats import ReconstructionStats


class _Unlucky(Exception):
    """These random choices hit a bad point or a zero pivot: choose again."""


@dataclass
class _Image:
    """One component modulo one prime: terms of numerator and denominator.
    den_factors: factors of the denominator known over the integers (the
    product M that the dense grid divided out, denominator_factors.py);
    den_exact: whether their product is the whole denominator."""

    prime: int
    num_exps: np.ndarray
    num_coeffs: np.ndarray
    den_exps: np.ndarray
    den_coeffs: np.ndarray
    den_factors: tuple | None = None
    den_exact: bool = False

    def support(self) -> tuple[bytes, bytes]:
        """The monomials of numerator and denominator, comparable between images
        (worked out once: images are compared at every later prime)."""
        got = self.__dict__.get("_support")
        if got is None:
            got = self.__dict__["_support"] = (self.num_exps.tobytes(), self.den_exps.tobytes())
        return got


def _dense_bound(dn: int, dd: int, n: int) -> int:
    """The coefficients a dense interpolation of total degrees dn / dd in n
    variables solves for (dn < 0: a vanishing numerator)."""
    return (math.comb(dn + n, n) if dn >= 0 else 0) + math.comb(dd + n, n) - 1


def _images_of(prime: int, todo: list[int], exps: np.ndarray, coeffs: np.ndarray,
               offsets) -> dict[int, "_Image"]:
    """Images from one prime's concatenated results: component todo[i] has
    numerator terms offsets[2i] .. offsets[2i + 1] and denominator terms up
    to offsets[2i + 2]. The exponents are kept as 16-bit integers (degrees
    are at most 1000): a table's images hold tens of millions of terms."""
    exps = exps.astype(np.int16)
    out = {}
    for i, c in enumerate(todo):
        a, b, e = offsets[2 * i], offsets[2 * i + 1], offsets[2 * i + 2]
        out[c] = _Image(prime, exps[a:b], coeffs[a:b], exps[b:e], coeffs[b:e])
    return out


class PrimeInterpolation(Protocol):
    """An interpolation algorithm over one prime, as schedule.py drives it."""

    def images(self, ev: Evaluations, k: int, attempt: int, todo: list[int] | None,
               earlier: dict[int, list[_Image]],
               ahead: Callable[[int], None] | None) -> dict[int, _Image]:
        """Every component in `todo` (None: all, their number not yet known)
        modulo prime number `k` of the run, at the random choices of `attempt`;
        `earlier` holds the images over the primes before (for degree hints).
        Raises _Unlucky when the choices hit a bad point or a zero pivot, and
        ReconstructionError when no function within the limits fits. Calls
        ahead(hint) once this prime's points are all asked for."""
        ...

    def first_points(self, k: int, hint: int, batch: int) -> np.ndarray:
        """The first points prime number k will ask for (attempt 0), `hint`
        as ahead() was given it, rounded to whole batches of `batch` points:
        they are asked for ahead of need."""
        ...


def _constants_mod(ev: Evaluations, prime: int, todo: list[int] | None,
                   stats: ReconstructionStats) -> dict[int, _Image]:
    """Components of a black box without variables: one value each."""
    values, status = ev(np.zeros((1, 0), dtype=np.uint64), prime)
    if status[0] != 0:
        raise _Unlucky()
    todo = list(range(values.shape[1])) if todo is None else todo
    one = np.zeros((1, 0), dtype=np.int32)
    out = {}
    stats.max_num_degree = max(stats.max_num_degree, 0 if values[0, todo].any() else -1)
    stats.dense_bound = max(stats.dense_bound, 1)
    for c in todo:
        v = values[0, c:c + 1]
        out[c] = _Image(prime, one if v[0] else one[:0], v[v != 0], one, np.ones(1, dtype=np.uint64))
    return out
