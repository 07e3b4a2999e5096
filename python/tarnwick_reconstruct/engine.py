"""Functional reconstruction: every component of a black box as an exact
rational function over the rationals.

A black box is a callable ``f(points, prime)``: points is a uint64 array of
residues modulo `prime`, shape (count, variables); it returns the values as
an array of shape (count, components), or a pair (values, status) where a
nonzero status marks a point at which the values are not to be used. A black box with an attribute
`batch` is asked for points in multiples of it where the engine is free to
choose (the learned evaluator: 8 lanes on every core).

Over each prime, all components are interpolated together from the same
evaluations (the homogenised grid of tarnwick.GridReconstruction: Thiele on
one line for the total degrees, then level by level as few values per line as
the unknown coefficients need). Over the rationals, the images of a component
over its primes are combined by Chinese remaindering and rational number
reconstruction; a component is accepted only when its candidate agrees with
fresh points of a prime that did not make it; only components not yet
accepted are reconstructed over later primes.
"""

from __future__ import annotations

import gc
import math
import random
import secrets
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.errors import ReconstructionError
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.progress import Progress
from tarnwick_reconstruct.rational_function import RationalFunction


@dataclass
class ReconstructionStats:
    """What a reconstruction did: evaluations per prime, the primes, the
    largest degrees, and time spent in the black box and in interpolation."""

    variables: int = 0
    components: int = 0
    primes: list[int] = field(default_factory=list)
    evaluations: list[int] = field(default_factory=list)   # per prime, checks included
    max_num_degree: int = -1
    max_den_degree: int = 0
    dense_bound: int = 0       # unknown coefficients of the largest component, the fewest evaluations possible
    evaluation_seconds: float = 0.0    # waiting for evaluations
    reconstruction_seconds: float = 0.0
    restarts: int = 0
    shared_denominators: int = 0   # functions that took another's denominator (most at one prime)
    reused: int = 0            # points found in a checkpoint
    computed: int = 0          # points the workers evaluated, those asked for ahead included
    batches: int = 0           # batches they evaluated
    workers: int = 1           # batches that ran at once
    busy_seconds: float = 0.0  # time the workers spent in the black box, summed over workers
    wall_seconds: float = 0.0  # the whole reconstruction

    @property
    def total_evaluations(self) -> int:
        return sum(self.evaluations)

    @property
    def idle_share(self) -> float:
        """The share of the workers' time not spent evaluating: 1 - busy / (workers * wall)."""
        capacity = self.workers * self.wall_seconds
        return max(0.0, 1.0 - self.busy_seconds / capacity) if capacity > 0 else 0.0


class _Unlucky(Exception):
    """These random choices hit a bad point or a zero pivot: choose again."""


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
class _Image:
    """One component modulo one prime: terms of numerator and denominator."""

    prime: int
    num_exps: np.ndarray
    num_coeffs: np.ndarray
    den_exps: np.ndarray
    den_coeffs: np.ndarray

    def support(self) -> tuple[bytes, bytes]:
        return self.num_exps.tobytes(), self.den_exps.tobytes()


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
        g = tarnwick.GridReconstruction(self.prime, 1, self.shift, self.grid, self.ts)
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
    """k rounded up to what the workers run at once, at most `limit`."""
    return min(limit, -(-k // batch) * batch)


def _check_points(seed: int, k: int, attempt: int, n: int, prime: int, count: int) -> np.ndarray:
    rng = random.Random(f"tarnwick check {seed} {k} {attempt}")
    return np.asarray([[rng.randrange(prime) for _ in range(n)] for _ in range(count)],
                      dtype=np.uint64).reshape(count, n)


def _images_mod(ev: Evaluations, n: int, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
                stats: ReconstructionStats, probe_hint: int = 0,
                ahead: Callable[[int], None] | None = None) -> dict[int, _Image]:
    """Every component in `todo` (None: all) modulo `ch.prime`. `ahead(hint)`
    is called once the points of this prime are all asked for, with the
    length of line that the next prime will need, so that its first points
    can be asked for while these are interpolated."""
    prime = ch.prime
    sel: np.ndarray | None = None if todo is None else np.asarray(todo, dtype=np.intp)

    def values(req):
        v, status = req.result()
        if np.any(status != 0):
            raise _Unlucky()
        return np.ascontiguousarray(v if sel is None else v[:, sel])

    ts = ch.ts
    have = 0
    collected = []
    g = None
    # Known degrees (from an earlier prime) say how long the line must be.
    def whole(k):
        return _whole_batches(k, ev.batch, len(ts))
    want = whole(max(2 * check + 4, probe_hint))
    while True:
        points = ch.line(have, want) if g is None else g.probe_points(have, want)
        collected.append(values(ev.request(points, prime)))
        have = want
        if g is None:
            if todo is None:   # the first values say how many components there are
                todo = list(range(ev.components or 0))
                sel = np.asarray(todo, dtype=np.intp)
                collected = [np.ascontiguousarray(c[:, sel]) for c in collected]
            assert todo is not None
            g = tarnwick.GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
        start = time.perf_counter()
        status = g.probe(np.concatenate(collected), check)
        stats.reconstruction_seconds += time.perf_counter() - start
        if np.any(status == 2):
            raise _Unlucky()
        if not np.any(status == 1):
            break
        if have == len(ts):
            left = [todo[i] for i in np.nonzero(status == 1)[0]]
            reason = (f"no rational function of total degree up to {max_degree} fits them (raise max_degree, "
                      f"or the black box is not a rational function)")
            raise ReconstructionError(f"components {_show(left)} are not done: {reason}", left, reason)
        want = whole(max(have + 4, have * 3 // 2))
    assert todo is not None
    g.plan()
    degrees = g.degrees
    # Every level's points are fixed once the degrees are: all are asked for
    # at once, which keeps the workers busy; the levels are then solved in
    # order as their values come back, and the next prime's first points are
    # asked for behind them.
    ev.set_state(stage="levels")
    requests = [ev.request(g.level_points(level), prime) for level in range(1, g.levels)]
    if ahead is not None:
        ahead(2 * int(degrees.max(initial=0)) + 1 + check)
    for level, req in enumerate(requests, 1):
        v = values(req)
        start = time.perf_counter()
        status = g.add_level(level, v)
        stats.reconstruction_seconds += time.perf_counter() - start
        if np.any(status != 0):
            raise _Unlucky()
    start = time.perf_counter()
    exps, coeffs, offsets = g.results()
    stats.reconstruction_seconds += time.perf_counter() - start
    stats.shared_denominators = max(stats.shared_denominators, g.shared_denominators)
    stats.max_num_degree = max(stats.max_num_degree, int(degrees[:, 0].max(initial=-1)))
    stats.max_den_degree = max(stats.max_den_degree, int(degrees[:, 1].max(initial=0)))
    for dn, dd in degrees:
        bound = (math.comb(int(dn) + n, n) if dn >= 0 else 0) + math.comb(int(dd) + n, n) - 1
        stats.dense_bound = max(stats.dense_bound, bound)
    out = {}
    for i, c in enumerate(todo):
        a, b, e = offsets[2 * i], offsets[2 * i + 1], offsets[2 * i + 2]
        out[c] = _Image(prime, exps[a:b], coeffs[a:b], exps[b:e], coeffs[b:e])
    return out


def _probe_hint(images: dict[int, list[_Image]], todo: list[int], check: int) -> int:
    """Points the first line needs for these functions, from their degrees over
    earlier primes (0 when unknown): Thiele needs 2 max(dn, dd) + 1, then the checks."""
    top = -1
    for c in todo:
        if c not in images:
            return 0
        last = images[c][-1]
        dn = int(last.num_exps.sum(axis=1).max(initial=-1)) if len(last.num_exps) else -1
        dd = int(last.den_exps.sum(axis=1).max(initial=0)) if len(last.den_exps) else 0
        top = max(top, dn, dd)
    return 2 * top + 1 + check if top >= 0 else 0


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


def _is_prime(n: int) -> bool:
    """Deterministic Miller-Rabin for n < 3.3 * 10^24."""
    if n < 2:
        return False
    bases = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41)
    if n in bases:
        return True
    if any(n % b == 0 for b in bases):
        return False
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for a in bases:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def _show(components: Sequence[int]) -> str:
    shown = ", ".join(map(str, components[:8]))
    return shown + (f" and {len(components) - 8} more" if len(components) > 8 else "")


def _wang(u: int, m: int) -> tuple[int, int] | None:
    """n/d with |n|, d <= sqrt(m/2) and n = d u mod m, or None."""
    bound = math.isqrt(m // 2)
    r0, r1, t0, t1 = m, u % m, 0, 1
    while r1 > bound:
        q = r0 // r1
        r0, r1 = r1, r0 - q * r1
        t0, t1 = t1, t0 - q * t1
    if t1 == 0 or abs(t1) > bound or math.gcd(r1, abs(t1)) != 1:
        return None
    return (r1, t1) if t1 > 0 else (-r1, -t1)


def rational_limbs(residues: np.ndarray, primes: Sequence[int], ends: Sequence[int] | None = None):
    """Fractions from residues (one row per prime, one column per number):
    (numerator magnitudes, negative, denominators, ok), magnitudes as
    little-endian 64-bit limbs (shape (count, limbs)); entries where ok is
    False are 0 / 0 and need more primes. `ends` cuts the numbers into groups
    that stand or fall together (group g ends before ends[g]): after a
    group's first failure the rest of it is not tried."""
    residues = np.ascontiguousarray(residues, dtype=np.uint64)
    k = len(primes)
    if k <= 4:
        return tarnwick.rational_reconstruct(residues, list(primes), ends)
    m = math.prod(primes)
    parts = [(m // p) * pow(m // p, -1, p) for p in primes]
    columns = [r.tolist() for r in residues]
    count = residues.shape[1]
    nums, dens, oks = [0] * count, [0] * count, [False] * count
    begin = 0
    for end in (ends if ends is not None else range(1, count + 1)):
        for j in range(begin, end):
            got = _wang(sum(col[j] * w for col, w in zip(columns, parts)) % m, m)
            if got is None:
                break
            nums[j], dens[j], oks[j] = got[0], got[1], True
        begin = end
    width = -(-math.isqrt(m).bit_length() // 64) + 1
    negative = np.asarray([x < 0 for x in nums], dtype=bool)
    return (_from_ints([abs(x) for x in nums], width), negative, _from_ints(dens, width),
            np.asarray(oks, dtype=bool))


def _from_ints(values: list[int], width: int) -> np.ndarray:
    """Non-negative ints as (count, width) little-endian 64-bit limbs."""
    raw = b"".join(v.to_bytes(8 * width, "little") for v in values)
    return np.frombuffer(raw, dtype="<u8").reshape(len(values), width).astype(np.uint64)


def _to_ints(limbs: np.ndarray, negative: np.ndarray | None = None) -> list[int]:
    """(count, width) little-endian limbs as Python ints, negated where `negative`."""
    if len(limbs) == 0:
        return []
    if not limbs[:, 1:].any():
        small = limbs[:, 0]
        if negative is None:
            return small.tolist()
        if small.max() < 2**63:
            n = small.astype(np.int64)
            return np.where(negative, -n, n).tolist()
        out = small.tolist()
    else:
        wide = limbs[:, 1:].any(axis=1)
        used = int(np.nonzero(limbs.any(axis=0))[0][-1]) + 1
        raw = np.ascontiguousarray(limbs[wide, :used], dtype="<u8").tobytes()
        size, fb = 8 * used, int.from_bytes
        column = np.empty(len(limbs), dtype=object)
        column[~wide] = limbs[~wide, 0].tolist()
        column[wide] = [fb(raw[i:i + size], "little") for i in range(0, len(raw), size)]
        out = column.tolist()
    if negative is not None:
        out = [-x if neg else x for x, neg in zip(out, negative.tolist())]
    return out


def rational_numbers(residues: np.ndarray, primes: Sequence[int], ends: Sequence[int] | None = None):
    """As rational_limbs, with the fractions as lists of Python ints:
    (numerators, denominators, ok)."""
    num, negative, den, ok = rational_limbs(residues, primes, ends)
    return _to_ints(num, negative), _to_ints(den), ok


@dataclass
class _Fractions:
    """Coefficients as limbs: magnitudes of numerators, signs, denominators."""

    num: np.ndarray
    negative: np.ndarray
    den: np.ndarray

    def part(self, begin: int, end: int) -> "_Part":
        return _Part(self, begin, end)


class _Part:
    """Fractions begin..end of a _Fractions, not copied: thousands of
    functions' coefficients are gathered back together at once (_joined)."""

    __slots__ = ("store", "begin", "end")

    def __init__(self, store: _Fractions, begin: int, end: int):
        self.store, self.begin, self.end = store, begin, end

    def __len__(self) -> int:
        return self.end - self.begin


@dataclass
class _Candidate:
    num_exps: np.ndarray
    den_exps: np.ndarray
    num: _Part   # the coefficients of the numerator and of the denominator
    den: _Part


def _candidates(images: dict[int, list[_Image]], todo: Sequence[int]) -> dict[int, _Candidate | None]:
    """Each component's candidate from its images of the latest support,
    reconstructed for all components that share the same primes at once."""
    groups: dict[tuple[int, ...], list[tuple[int, list[_Image]]]] = {}
    for c in todo:
        last = images[c][-1]
        same = [im for im in images[c] if im.support() == last.support()]
        groups.setdefault(tuple(im.prime for im in same), []).append((c, same))
    out: dict[int, _Candidate | None] = {}
    for primes, members in groups.items():
        rows = [np.concatenate([np.concatenate([ims[j].num_coeffs, ims[j].den_coeffs]) for _, ims in members])
                for j in range(len(primes))]
        ends = np.cumsum([len(ims[-1].num_coeffs) + len(ims[-1].den_coeffs) for _, ims in members]).tolist()
        num, negative, den, ok = rational_limbs(np.stack(rows), primes, ends)
        every = _Fractions(num, negative, den)
        at = 0
        for c, ims in members:
            a, b = len(ims[-1].num_coeffs), len(ims[-1].den_coeffs)
            if ok[at:at + a + b].all():
                out[c] = _Candidate(ims[-1].num_exps, ims[-1].den_exps, every.part(at, at + a),
                                    every.part(at + a, at + a + b))
            else:
                out[c] = None
            at += a + b
    return out


def _joined(parts: list[_Part]) -> _Fractions:
    """The fractions of `parts`, one after the other, as one _Fractions."""
    stores: dict[int, tuple[int, _Fractions]] = {}
    for p in parts:
        if id(p.store) not in stores:
            stores[id(p.store)] = (len(stores), p.store)
    width = max((st.num.shape[1] for _, st in stores.values()), default=1)
    count = len(parts)
    begins = np.fromiter((p.begin for p in parts), dtype=np.int64, count=count)
    lengths = np.fromiter((p.end - p.begin for p in parts), dtype=np.int64, count=count)
    total = int(lengths.sum())
    # the index of every fraction in its store
    src = np.repeat(begins, lengths) + (np.arange(total) - np.repeat(np.cumsum(lengths) - lengths, lengths))
    if len(stores) == 1:
        (_, st), = stores.values()
        return _Fractions(st.num[src], st.negative[src], st.den[src])
    which = np.repeat(np.fromiter((stores[id(p.store)][0] for p in parts), dtype=np.int64, count=count), lengths)
    out = _Fractions(np.zeros((total, width), np.uint64), np.zeros(total, bool), np.zeros((total, width), np.uint64))
    for k, st in stores.values():
        at = np.flatnonzero(which == k)
        w = st.num.shape[1]
        out.num[at, :w], out.negative[at], out.den[at, :w] = st.num[src[at]], st.negative[src[at]], st.den[src[at]]
    return out


def _check(ev: Evaluations, n: int, prime: int, candidates: dict[int, _Candidate],
           points: Callable[[int], np.ndarray]) -> set[int]:
    """The components whose candidates agree with the black box at fresh
    random points modulo `prime`: points(attempt) gives them, and a later
    attempt is made when a point is flagged."""
    if not candidates:
        return set()
    keys = sorted(candidates)
    exps, offsets, fracs = [], [0], []
    for c in keys:
        cand = candidates[c]
        for e, fr in ((cand.num_exps, cand.num), (cand.den_exps, cand.den)):
            exps.append(e.reshape(len(fr), n))
            fracs.append(fr)
            offsets.append(offsets[-1] + len(fr))
    # residues of every candidate's coefficients at once
    every = _joined(fracs)
    coeffs, ok = tarnwick.fraction_residues(every.num, every.negative, every.den, prime)
    unusable = set()   # a denominator divisible by this prime: check with a later one
    bad = np.nonzero(~ok)[0]
    if len(bad):
        poly = np.searchsorted(np.asarray(offsets), bad, side="right") - 1
        unusable = {keys[int(q) // 2] for q in poly}
    for attempt in range(4):
        pts = points(attempt)
        values, status = ev(pts, prime)
        if not np.any(status != 0):
            break
    else:
        return set()
    pv = tarnwick.evaluate_sparse(prime, np.concatenate(exps).astype(np.int32), coeffs,
                                  np.asarray(offsets, dtype=np.int64), pts)
    accepted = set()
    for i, c in enumerate(keys):
        if c in unusable:
            continue
        N = pv[:, 2 * i].tolist()
        D = pv[:, 2 * i + 1].tolist()
        f = values[:, c].tolist()
        if all(d != 0 and (nv - fv * d) % prime == 0 for nv, d, fv in zip(N, D, f)):
            accepted.add(c)
    return accepted


def _functions(variables: Sequence[str], cands: list[_Candidate], lift=None) -> list[RationalFunction]:
    """The accepted candidates as RationalFunctions with integer coefficients.
    Works on all terms of all functions at once: concatenated exponent arrays,
    an optional change of variables (`lift`), one sort into canonical order."""
    C = len(cands)
    n = cands[0].num_exps.shape[1] if C else 0

    def gather(part):
        exps = (np.concatenate([getattr(c, part + "_exps").reshape(len(getattr(c, part)), n) for c in cands])
                if C else np.zeros((0, n)))
        comp = np.repeat(np.arange(C), [len(getattr(c, part + "_exps")) for c in cands])
        every = _joined([getattr(c, part) for c in cands])
        return exps.astype(np.int64), comp, _to_ints(every.num, every.negative), _to_ints(every.den)
    ne, nc, nn, nd = gather("num")
    de, dc, dn, dd = gather("den")
    if lift is not None:
        ne, de = lift(ne, nc, de, dc)
    out_n = ne.shape[1]

    def order(exps, comp):   # component, then ascending total degree, then descending exponents
        keys = [-exps[:, i] for i in range(out_n - 1, -1, -1)] + [exps.sum(axis=1), comp]
        return np.lexsort(keys) if len(exps) else np.arange(0)
    if lift is not None:   # the grid gives each function's terms in this order; a change of variables may not keep it
        on, od = order(ne, nc), order(de, dc)
        ne, nc, de, dc = ne[on], nc[on], de[od], dc[od]
        on, od = on.tolist(), od.tolist()
        nn, nd = [nn[i] for i in on], [nd[i] for i in on]
        dn, dd = [dn[i] for i in od], [dd[i] for i in od]
    n_rows, d_rows = list(map(tuple, ne.tolist())), list(map(tuple, de.tolist()))
    n_bounds = np.searchsorted(nc, np.arange(C + 1)).tolist()
    d_bounds = np.searchsorted(dc, np.arange(C + 1)).tolist()
    out = []
    for c in range(C):
        a, b = n_bounds[c], n_bounds[c + 1]
        e, f = d_bounds[c], d_bounds[c + 1]
        nv, dv = nn[a:b], dn[e:f]
        scale = math.lcm(*nd[a:b], *dd[e:f])
        if scale != 1:   # a common denominator for the whole function
            nv = [v * (scale // q) for v, q in zip(nv, nd[a:b])]
            dv = [v * (scale // q) for v, q in zip(dv, dd[e:f])]
        # (no zero coefficients: each is a fraction from a nonzero residue)
        out.append(RationalFunction.from_terms(variables, list(zip(n_rows[a:b], nv)), list(zip(d_rows[e:f], dv))))
    return out


def reconstruct(blackbox: Callable, variables: int | Sequence[str], *, primes: Sequence[int] | None = None,
                check: int = 2, max_degree: int = 40, max_primes: int = 16, check_points: int = 3,
                stats: ReconstructionStats | None = None,
                progress: Callable[[str], None] | None = None,
                output_variables: Sequence[str] | None = None, lift: Callable | None = None,
                workers=None, checkpoint=None, seed: int | None = None,
                on_progress: Callable[[Progress], None] | None = None) -> list[RationalFunction]:
    """Every component of `blackbox` as an exact rational function.

    variables: their number, or their names (default x1, x2, ...).
    primes: the word-size primes to use, in order (default tarnwick.WORD_PRIMES).
    check: confirmations that end the univariate interpolation (>= 1).
    max_degree: the largest total degree tried for numerator or denominator.
    max_primes: primes tried before giving up.
    check_points: fresh points of a fresh prime at which each result must agree.
    stats: a ReconstructionStats to fill in.
    progress: called with a line of text after each prime.
    lift: lift(component, numerator exponents, denominator exponents) -> the
    exponents over `output_variables` (lists of tuples), applied to each result (a change of
    variables that maps monomials to monomials, as a restored scale does).
    workers: where the black box runs: None (in this thread, one call per
    request), a number of threads, or a tarnwick_workers object (ThreadWorkers,
    DaskWorkers); a given object is started but not closed.
    checkpoint: a tarnwick_workers.Checkpoint: evaluations are taken from it
    and every new one is stored in it; its seed replaces `seed`.
    seed: fixes the random points (default: fresh randomness).
    on_progress: called with Progress snapshots, from any thread but never
    two at once.

    Raises ReconstructionError naming the components that could not be
    reconstructed within these limits."""
    from tarnwick_workers import InlineWorkers, ThreadWorkers

    names = tuple(f"x{i + 1}" for i in range(variables)) if isinstance(variables, int) else tuple(variables)
    n = len(names)
    if check < 1:
        raise ValueError(f"reconstruct: check must be at least 1, got {check}")
    if max_degree < 0:
        raise ValueError(f"reconstruct: max_degree must be >= 0, got {max_degree}")
    if check_points < 1:
        raise ValueError(f"reconstruct: check_points must be at least 1, got {check_points}")
    stats = stats if stats is not None else ReconstructionStats()
    stats.variables = n
    if primes is None:
        prime_list = list(tarnwick.WORD_PRIMES)
    else:
        prime_list = list(primes)
        for i, p in enumerate(prime_list):
            if not isinstance(p, int) or isinstance(p, bool) or not 3 <= p < 2**63 or not _is_prime(p):
                raise ValueError(f"reconstruct: primes[{i}] = {p!r} is not an odd prime below 2^63")
        if len(set(prime_list)) != len(prime_list):
            raise ValueError("reconstruct: the primes must be distinct")
    prime_list = prime_list[:max_primes]
    if checkpoint is not None:
        seed = checkpoint.seed
    elif seed is None:
        seed = secrets.randbits(63)
    pool: Any
    if workers is None:
        pool, own = InlineWorkers(), True
    elif isinstance(workers, int) and not isinstance(workers, bool):
        pool, own = ThreadWorkers(workers), True
    else:
        pool, own = workers, False
    began = time.perf_counter()
    ev = Evaluations(blackbox, n, stats, pool, checkpoint, on_progress)
    stats.workers = max(1, pool.count)
    try:
        accepted = _run(ev, n, prime_list, seed, check, max_degree, check_points, stats, progress)
    finally:
        ev.cancel()
        stats.wall_seconds = time.perf_counter() - began
        stats.workers = max(1, pool.count)
        if own:
            pool.close()
    ev.set_state(stage="done")
    out_names = names if output_variables is None else tuple(output_variables)
    C = stats.components
    # Many small tuples and no cycles: the cyclic collector would only walk them.
    collecting = gc.isenabled()
    gc.disable()
    try:
        return _functions(out_names, [accepted[c] for c in range(C)], lift)
    finally:
        if collecting:
            gc.enable()


def _run(ev: Evaluations, n: int, prime_list: list[int], seed: int, check: int, max_degree: int,
         check_points: int, stats: ReconstructionStats,
         progress: Callable[[str], None] | None) -> dict[int, _Candidate]:
    """The primes in turn until every component is accepted: the accepted candidates."""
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
        ev.request(checks(k)(0), p)
        ch = _choices(seed, k, 0, n, p, max_degree, check)
        ev.request(ch.line(0, _whole_batches(hint, ev.batch, len(ch.ts))), p)

    for k, prime in enumerate(prime_list):
        stats.primes.append(prime)
        stats.evaluations.append(0)
        ev.set_state(stage="checking" if candidates else "probing", prime_index=k + 1, prime=prime)
        if k > 0:
            ev.forget(prime_list[k - 1])
        if candidates:
            for c in _check(ev, n, prime, candidates, checks(k)):
                accepted[c] = candidates.pop(c)
            ev.set_state(stage="probing", accepted=len(accepted))
        todo = None if ev.components is None else [c for c in range(ev.components) if c not in accepted]
        if todo is not None and not todo:
            break
        for attempt in range(4):
            try:
                if n == 0:
                    got = _constants_mod(ev, prime, todo, stats)
                else:
                    got = _images_mod(ev, n, _choices(seed, k, attempt, n, prime, max_degree, check), todo, check,
                                      max_degree, stats, _probe_hint(images, todo or [], check) if todo else 0,
                                      ahead=lambda hint, k=k: ahead(k + 1, hint))
                break
            except _Unlucky:
                stats.restarts += 1
        else:
            raise ReconstructionError(f"prime {prime}: four random choices of points all hit bad points "
                                      f"or zero pivots")
        start = time.perf_counter()
        for c, im in got.items():
            images.setdefault(c, []).append(im)
        for c, cand in _candidates(images, list(got)).items():
            if cand is None:
                candidates.pop(c, None)
            else:
                candidates[c] = cand
        stats.reconstruction_seconds += time.perf_counter() - start
        if progress:
            progress(f"Prime {len(stats.primes)}: {stats.evaluations[-1]} evaluations; "
                     f"{len(accepted)} of {ev.components} functions accepted, {len(candidates)} candidates")
    C = ev.components or 0
    if progress and C:
        progress(f"Prime {len(stats.primes)}: {stats.evaluations[-1]} evaluations; "
                 f"{len(accepted)} of {C} functions accepted")
    stats.components = C
    missing = [c for c in range(C) if c not in accepted]
    if missing:
        reason = (f"not done after {len(stats.primes)} primes: their rational coefficients need more primes "
                  f"(raise max_primes)")
        raise ReconstructionError(f"components {_show(missing)} are {reason}", missing, reason)
    return accepted
