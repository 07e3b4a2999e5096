"""The primes after the first, over the monomials an earlier prime found.

Once a function's image over one prime is known, its monomials are known
(a coefficient that vanishes modulo one large random prime and not modulo
another is as unlikely as a bad point), and its denominator's coefficients
are usually small rationals that the earlier primes already determine. Over
a new prime only the numerator's T coefficients are then unknown: at the
powers x_i = a^i of a random anchor a the numerator's values
f(x_i) D(x_i) form a transposed Vandermonde system, solved from T values
in O(T^2) (tarnwick._solve_known_support); a few values more confirm the
solution and the denominator taken over. So a later prime costs about as
many evaluations as the largest open numerator has terms, not what its
dense grid has points, and the 0.3-2% of functions a first prime leaves
open no longer cost a whole grid.

Functions whose denominator the earlier primes do not determine safely, or
whose confirming values disagree, go to the algorithm of the first prime
(`inner`) as before.
"""

from __future__ import annotations

import hashlib
import random
from typing import Callable

import numpy as np

import tarnwick
from tarnwick_reconstruct.denominator_factors import ExactDenominators
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.interpolation import PrimeInterpolation, _dense_bound, _Image, _Unlucky
from tarnwick_reconstruct.rational_reconstruction import CANDIDATE_CHUNK, _same_monomials, _to_ints, rational_limbs
from tarnwick_reconstruct.stats import ReconstructionStats

# A denominator taken over must be determined with this many bits to spare
# (|numerator| * denominator of each coefficient below M / 2^MARGIN_BITS for
# M the product of the earlier primes): a wrong guess then has a chance of
# about 2^-MARGIN_BITS per coefficient, and the confirming values catch it.
MARGIN_BITS = 24

# The most values (points x functions) one group of functions asks for at
# once: 32 M residues, 256 MB.
VALUES_LIMIT = 2**25


def _same_support(ims: list[_Image]) -> list[_Image]:
    last = ims[-1]
    return [im for im in ims if _same_monomials(im, last)]


def _denominators(earlier: dict[int, list[_Image]], todo: list[int], prime: int, n: int) -> dict[int, np.ndarray]:
    """The denominators' coefficients modulo `prime` of the functions in
    `todo` that the earlier primes determine with MARGIN_BITS to spare, or
    whose factors over the integers an earlier prime found."""
    # by primes, in chunks of about CANDIDATE_CHUNK coefficients (box2l's second prime: 12,400 open functions)
    groups: dict[tuple[tuple[int, ...], int], list[tuple[int, list[_Image]]]] = {}
    filled: dict[tuple[int, ...], list[int]] = {}   # primes -> [its last chunk, the coefficients in it]
    for c in todo:
        same = _same_support(earlier[c])[:4]   # four primes determine any denominator worth taking over
        primes = tuple(im.prime for im in same)
        chunk = filled.setdefault(primes, [0, 0])
        if chunk[1] and chunk[1] + len(same[0].den_coeffs) > CANDIDATE_CHUNK:
            chunk[0], chunk[1] = chunk[0] + 1, 0
        chunk[1] += len(same[0].den_coeffs)
        groups.setdefault((primes, chunk[0]), []).append((c, same))
    out: dict[int, np.ndarray] = {}
    for (primes, _), members in groups.items():
        rows = np.stack([np.concatenate([ims[j].den_coeffs for _, ims in members]) for j in range(len(primes))])
        num, negative, den, ok = rational_limbs(rows, primes)
        budget = sum(p.bit_length() for p in primes) - 1 - MARGIN_BITS
        nums, dens = _to_ints(num), _to_ints(den)
        safe = [bool(k) and a.bit_length() + b.bit_length() <= budget for k, a, b in zip(ok.tolist(), nums, dens)]
        residues, defined = tarnwick._fraction_residues(num, negative, den, prime)
        at = 0
        for c, ims in members:
            b = len(ims[0].den_coeffs)
            if all(safe[at:at + b]) and defined[at:at + b].all():
                out[c] = np.ascontiguousarray(residues[at:at + b], dtype=np.uint64)
            at += b
    # the others' denominators from their factors, where an earlier prime found them
    exact = ExactDenominators(n)
    for c in todo:
        if c not in out and earlier[c][-1].den_exact:
            got = exact.denominator(_same_support(earlier[c]), prime)
            if got is not None:
                out[c] = got
    return out


def _image_bound(im: _Image, n: int) -> int:
    """The coefficients a dense interpolation of this function's degrees solves for."""
    dn = int(im.num_exps.reshape(-1, n).sum(axis=1).max(initial=-1)) if len(im.num_coeffs) else -1
    dd = int(im.den_exps.reshape(-1, n).sum(axis=1).max(initial=0))
    return _dense_bound(dn, dd, n)


def _anchor(seed: int, k: int, attempt: int | str, n: int, prime: int) -> list[int]:
    rng = random.Random(f"tarnwick anchor {seed} {k} {attempt}")
    return [rng.randrange(2, prime - 1) for _ in range(n)]


def _anchor_powers(anchor: list[int], count: int, prime: int) -> np.ndarray:
    """Points (count, n): row i is anchor^(i + 1), coordinate-wise."""
    n = len(anchor)
    out = np.empty((count, n), dtype=np.uint64)
    for v, a in enumerate(anchor):
        x = 1
        col = out[:, v]
        for i in range(count):
            x = x * a % prime
            col[i] = x
    return out


class KnownSupport:
    """A PrimeInterpolation: `inner` for the first prime and for the
    functions this cannot take; over the later primes, the numerators over
    the known monomials with the denominators taken over (module docstring).
    `budget`: the most operations (sum of T^2 over the functions) solved
    this way at one prime; beyond it the rest go to `inner`."""

    def __init__(self, inner: PrimeInterpolation, n: int, seed: int, primes: list[int], check: int,
                 stats: ReconstructionStats, budget: float = 4e10):
        self.inner, self.n, self.seed, self.primes, self.check = inner, n, seed, primes, check
        self.stats, self.budget = stats, budget

    def first_points(self, k: int, hint: int, batch: int) -> np.ndarray:
        if k == 0:
            return self.inner.first_points(k, hint, batch)
        return np.zeros((0, self.n), dtype=np.uint64)   # the points follow from the functions left open

    def images(self, ev: Evaluations, k: int, attempt: int, todo: list[int] | None,
               earlier: dict[int, list[_Image]],
               ahead: Callable[[int], None] | None) -> dict[int, _Image]:
        if k == 0 or not todo or self.n == 0 or any(c not in earlier for c in todo):
            return self.inner.images(ev, k, attempt, todo, earlier, ahead)
        prime = self.primes[k]
        dens = _denominators(earlier, todo, prime, self.n)
        if len(dens) < len(todo):
            # The functions left to the first prime's algorithm set what it
            # costs; those no harder than the hardest of them come along free.
            bound = max(_image_bound(earlier[c][-1], self.n) for c in todo if c not in dens)
            dens = {c: d for c, d in dens.items() if _image_bound(earlier[c][-1], self.n) > bound}
        ready: list[int] = []
        cost = 0.0
        for c in sorted(dens, key=lambda c: len(earlier[c][-1].num_coeffs)):
            t = len(earlier[c][-1].num_coeffs) + self.check
            if cost + t * t > self.budget:
                break
            cost += t * t
            ready.append(c)
        # In groups whose values (points x functions) stay within VALUES_LIMIT:
        # the small functions together, a large one with few others.
        out: dict[int, _Image] = {}
        group: list[int] = []
        parts = 0
        for i, c in enumerate(ready):
            group.append(c)
            last = i + 1 == len(ready)
            if last or (len(earlier[ready[i + 1]][-1].num_coeffs) + self.check) * (len(group) + 1) > VALUES_LIMIT:
                out.update(self._solve(ev, k, attempt, sorted(group), earlier, dens, part=parts))
                parts += 1
                group = []
        rest = [c for c in todo if c not in out]
        self.stats.known_support_functions += len(out)
        if rest:
            out.update(self.inner.images(ev, k, attempt, rest, earlier, ahead))
        elif ahead is not None:
            ahead(0)
        return out

    def _solve(self, ev: Evaluations, k: int, attempt: int, ready: list[int],
               earlier: dict[int, list[_Image]], dens: dict[int, np.ndarray], part: int = 0) -> dict[int, _Image]:
        prime, n = self.primes[k], self.n
        last = [earlier[c][-1] for c in ready]
        num_exps = np.concatenate([im.num_exps.reshape(-1, n) for im in last]).astype(np.int32)
        den_exps = np.concatenate([im.den_exps.reshape(-1, n) for im in last]).astype(np.int32)
        num_offsets = np.concatenate([[0], np.cumsum([len(im.num_coeffs) for im in last])]).astype(np.int64)
        den_offsets = np.concatenate([[0], np.cumsum([len(im.den_coeffs) for im in last])]).astype(np.int64)
        den_coeffs = np.concatenate([dens[c] for c in ready]).astype(np.uint64)
        count = int(np.diff(num_offsets).max(initial=0)) + self.check
        anchor = _anchor(self.seed, k, attempt if not part else f"{attempt} {part}", n, prime)
        ev.set_state(stage="known monomials", level=0, levels=0)
        store = ev.checkpoint
        key = b""
        if store is not None:
            h = hashlib.blake2b(digest_size=16, person=b"tarnwick-known")
            for part in ([prime, count], anchor, ready, num_offsets, den_offsets):
                h.update(np.asarray(part, dtype=np.uint64).tobytes())
                h.update(b"|")
            h.update(num_exps.tobytes())
            h.update(den_exps.tobytes())
            h.update(den_coeffs.tobytes())
            key = h.digest()
        saved = store.levels(prime, key).get(0) if store is not None else None
        total = int(num_offsets[-1])
        if saved is not None and len(saved) == total + len(ready):
            coeffs, status = saved[:total], saved[total:].astype(np.uint8)
            self.stats.restored += count
        else:
            points = _anchor_powers(anchor, count, prime)
            # the solution, not the values, goes to the checkpoint
            values, st = ev.request(points, prime, np.asarray(ready, dtype=np.intp), keep=store is None).result()
            if np.any(st != 0):
                raise _Unlucky()
            coeffs, status = tarnwick._solve_known_support(prime, np.asarray(anchor, dtype=np.uint64), num_exps,
                                                           num_offsets, den_exps, den_coeffs, den_offsets,
                                                           np.ascontiguousarray(values), self.check)
            if store is not None:
                store.store_level(prime, key, 0, np.concatenate([coeffs, status.astype(np.uint64)]), points)
        out = {}
        for i, c in enumerate(ready):
            if status[i] != 0:
                continue
            a, b = int(num_offsets[i]), int(num_offsets[i + 1])
            im = last[i]
            out[c] = _Image(prime, im.num_exps, np.ascontiguousarray(coeffs[a:b], dtype=np.uint64),
                            im.den_exps, dens[c], im.den_factors, im.den_exact)
        return out
