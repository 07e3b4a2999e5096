"""Scheduling over the primes: each prime checks the candidates of the
earlier ones at fresh points, interpolates only the components not yet
accepted (with the algorithm over one prime it is given), and combines their
images into new candidates; the next prime's first points are asked for
while this one's are interpolated."""

from __future__ import annotations

import time
from typing import Callable

import numpy as np

import tarnwick
from tarnwick_reconstruct.checking import _check, _check_points
from tarnwick_reconstruct.errors import ReconstructionError, _show
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.interpolation import PrimeInterpolation, _constants_mod, _Image, _Unlucky
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _candidates, _compacted, _shared_monomials
from tarnwick_reconstruct.stats import ReconstructionStats


def _count(n: int, noun: str) -> str:
    return f"{n} {noun}{'' if n == 1 else 's'}"


def _own_coefficients(images: dict[int, list[_Image]]) -> None:
    """The open components' image coefficients in arrays of their own: an
    interpolation hands them out as views of arrays shared by thousands of
    components (box2l's first prime: 460 MB), which would stay whole as long
    as one of them is open. (Their exponents are shared with the candidates,
    which keep them anyway.)"""
    for ims in images.values():
        for im in ims:
            if im.num_coeffs.base is not None:
                im.num_coeffs = im.num_coeffs.copy()
            if im.den_coeffs.base is not None:
                im.den_coeffs = im.den_coeffs.copy()


def _run(ev: Evaluations, n: int, prime_list: list[int], seed: int, interpolation: PrimeInterpolation,
         check_points: int, stats: ReconstructionStats,
         progress: Callable[[str], None] | None) -> dict[int, _Candidate]:
    """The primes in turn until every component is accepted, each interpolated
    by `interpolation`: the accepted candidates."""
    images: dict[int, list[_Image]] = {}
    candidates: dict[int, _Candidate] = {}
    accepted: dict[int, _Candidate] = {}
    asked_ahead: set[int] = set()

    def checks(k: int) -> Callable[[int], np.ndarray]:
        return lambda attempt: _check_points(seed, k, attempt, n, prime_list[k], check_points)

    def ahead(k: int, hint: int) -> None:
        """Asks for what prime k will need first: its check points and its first line."""
        if k >= len(prime_list) or k in asked_ahead or n == 0:
            return
        asked_ahead.add(k)
        p = prime_list[k]
        ev.prefetch(checks(k)(0), p)
        ev.prefetch(interpolation.first_points(k, hint, ev.lanes), p)

    for k, prime in enumerate(prime_list):
        stats.primes.append(prime)
        stats.evaluations.append(0)
        ev.set_state(stage="checking" if candidates else "probing", prime_index=k + 1, prime=prime,
                     max_primes=len(prime_list), level=0, levels=0)
        if k > 0:
            ev.forget(prime_list[k - 1])
        if candidates:
            now = _check(ev, n, prime, candidates, checks(k))
            for c in sorted(now):
                accepted[c] = candidates.pop(c)
                images.pop(c, None)   # an accepted component's images are not needed any more
            # The others get new candidates at this prime: theirs go, and what
            # was accepted is copied out of the stores it shared with them.
            candidates.clear()
            _compacted([accepted[c] for c in sorted(now)])
            _own_coefficients(images)
            tarnwick._release_free_memory()
            ev.set_state(stage="probing", accepted=len(accepted), level=0, levels=0)
        todo = None if ev.components is None else [c for c in range(ev.components) if c not in accepted]
        if todo is not None and not todo:
            break
        for attempt in range(4):
            try:
                if n == 0:
                    got = _constants_mod(ev, prime, todo, stats)
                else:
                    got = interpolation.images(ev, k, attempt, todo, images,
                                               ahead=lambda hint, k=k: ahead(k + 1, hint))
                break
            except _Unlucky:
                stats.restarts += 1
        else:
            raise ReconstructionError(f"prime {prime}: four random choices of points all hit bad points "
                                      f"or zero pivots")
        start = time.perf_counter()
        for c, im in got.items():
            ims = images.setdefault(c, [])
            if ims:
                _shared_monomials(im, ims[-1])
            ims.append(im)
        for c, cand in _candidates(images, list(got)).items():
            if cand is None:
                candidates.pop(c, None)
            else:
                candidates[c] = cand
        del got   # (the images live on in `images` only: those accepted at the next prime go)
        tarnwick._release_free_memory()   # the grid's and the reconstruction's many small blocks
        stats.reconstruction_seconds += time.perf_counter() - start
        if progress:
            progress(f"Prime {len(stats.primes)}: {_count(stats.evaluations[-1], 'evaluation')}; "
                     f"{len(accepted)} of {_count(ev.components or 0, 'function')} accepted, "
                     f"{_count(len(candidates), 'candidate')}")
    C = ev.components or 0
    if progress and C:
        progress(f"Prime {len(stats.primes)}: {_count(stats.evaluations[-1], 'evaluation')}; "
                 f"{len(accepted)} of {_count(C, 'function')} accepted")
    stats.components = C
    missing = [c for c in range(C) if c not in accepted]
    if missing:
        reason = (f"not done after {_count(len(stats.primes), 'prime')}: their rational coefficients need more primes "
                  f"(raise max_primes)")
        raise ReconstructionError(f"components {_show(missing)} are {reason}", missing, reason)
    return accepted
