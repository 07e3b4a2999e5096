"""Over the rationals: the images of a component over several primes combined
by Chinese remaindering and rational number reconstruction (Wang), and the
fractions kept as 64-bit limbs."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.interpolation import _Image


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
    little-endian 64-bit limbs (shape (count, limbs), as many limbs as the
    largest of them needs, at least one); entries where ok is False are
    0 / 0 and need more primes. `ends` cuts the numbers into groups that
    stand or fall together (group g ends before ends[g]): after a group's
    first failure the rest of it is not tried. Up to four primes in the
    core, CANDIDATE_CHUNK numbers (or one group) at a time."""
    residues = np.ascontiguousarray(residues, dtype=np.uint64)
    k = len(primes)
    if k <= 4:
        count = residues.shape[1] if residues.ndim == 2 else 0
        if count <= CANDIDATE_CHUNK:
            return _narrowed_limbs(*tarnwick._rational_reconstruct(residues, list(primes), ends))
        if ends is None:
            cuts = [(b, min(count, b + CANDIDATE_CHUNK), None) for b in range(0, count, CANDIDATE_CHUNK)]
        else:
            bounds = [int(b) for b in ends]
            if not bounds or bounds[-1] != count or any(b < a for a, b in zip([0] + bounds, bounds)):
                # not groups of these numbers: the core says what is wrong
                return _narrowed_limbs(*tarnwick._rational_reconstruct(residues, list(primes), ends))
            cuts, begin, g = [], 0, 0
            while g < len(bounds):   # whole groups up to CANDIDATE_CHUNK numbers (a larger group alone)
                stop = g + 1
                while stop < len(bounds) and bounds[stop] - begin <= CANDIDATE_CHUNK:
                    stop += 1
                cuts.append((begin, bounds[stop - 1], [b - begin for b in bounds[g:stop]]))
                begin, g = bounds[stop - 1], stop
        pieces = [_narrowed_limbs(*tarnwick._rational_reconstruct(np.ascontiguousarray(residues[:, a:b]),
                                                                   list(primes), part))
                  for a, b, part in cuts]
        width = max(p[0].shape[1] for p in pieces)

        def joined(j):
            return np.concatenate([p[j] if p[j].ndim == 1 or p[j].shape[1] == width
                                   else np.pad(p[j], ((0, 0), (0, width - p[j].shape[1]))) for p in pieces])
        return joined(0), joined(1), joined(2), joined(3)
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


def _narrowed_limbs(num: np.ndarray, negative: np.ndarray, den: np.ndarray, ok: np.ndarray):
    """rational_limbs' result with only as many limbs as used (at least one)."""
    num, den = _narrowed(num, den)
    return num, negative, den, ok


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
    """Coefficients as limbs: magnitudes of numerators, signs, denominators
    (64-bit limbs, or one 32-bit limb where every one fits it)."""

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


# The most coefficients reconstructed in one call of rational_limbs: its
# temporaries (about 200 bytes per coefficient at the widest) stay near
# 200 MB, and each chunk's fractions are kept in a store of their own, as
# narrow as they turn out (box2l's first prime: 57.6 M coefficients, which
# at once needed over 10 GB).
CANDIDATE_CHUNK = 1 << 20


def _candidates(images: dict[int, list[_Image]], todo: Sequence[int]) -> dict[int, _Candidate | None]:
    """Each component's candidate from its images of the latest support,
    reconstructed for the components that share the same primes together,
    CANDIDATE_CHUNK coefficients (or one component) at a time."""
    groups: dict[tuple[int, ...], list[tuple[int, list[_Image]]]] = {}
    for c in todo:
        ims = images[c]
        # (a single image is compared with none: its support is not worked out)
        same = ims if len(ims) == 1 else [im for im in ims if _same_monomials(im, ims[-1])]
        groups.setdefault(tuple(im.prime for im in same), []).append((c, same))
    out: dict[int, _Candidate | None] = {}
    for primes, members in groups.items():
        begin = 0
        while begin < len(members):
            end, terms = begin, 0
            while end < len(members) and (end == begin or terms + _terms(members[end][1][-1]) <= CANDIDATE_CHUNK):
                terms += _terms(members[end][1][-1])
                end += 1
            out.update(_chunk_candidates(primes, members[begin:end]))
            begin = end
    return out


def _same_monomials(a: _Image, b: _Image) -> bool:
    """Whether two images have the same monomials in numerator and
    denominator (compared in place: a copy of the exponents of every open
    function, kept for the comparisons at later primes, cost box2l's second
    prime 0.8 GB)."""
    return all(x is y or (x.shape == y.shape and np.array_equal(x, y))
               for x, y in ((a.num_exps, b.num_exps), (a.den_exps, b.den_exps)))


def _shared_monomials(im: _Image, earlier: _Image) -> None:
    """Gives `im` the exponent arrays of `earlier` where they are equal, so
    that the functions open over several primes hold their monomials once."""
    if im.num_exps is not earlier.num_exps and im.num_exps.shape == earlier.num_exps.shape \
            and np.array_equal(im.num_exps, earlier.num_exps):
        im.num_exps = earlier.num_exps
    if im.den_exps is not earlier.den_exps and im.den_exps.shape == earlier.den_exps.shape \
            and np.array_equal(im.den_exps, earlier.den_exps):
        im.den_exps = earlier.den_exps


def _terms(im: _Image) -> int:
    return len(im.num_coeffs) + len(im.den_coeffs)


def _chunk_candidates(primes: tuple[int, ...],
                      members: list[tuple[int, list[_Image]]]) -> dict[int, _Candidate | None]:
    """The candidates of `members` (component, its images over `primes`),
    their fractions in one store of their own."""
    # one concatenation per prime of every member's numerator and denominator
    rows = np.stack([np.concatenate([part for _, ims in members for part in (ims[j].num_coeffs, ims[j].den_coeffs)])
                     for j in range(len(primes))])
    sizes = np.fromiter((_terms(ims[-1]) for _, ims in members), dtype=np.int64, count=len(members))
    ends = np.cumsum(sizes)
    num, negative, den, ok = rational_limbs(rows, primes, ends.tolist())
    del rows
    narrow_num, narrow_den = _narrowed(num, den)
    del num, den
    if narrow_num.shape[1] == 1 and not ((narrow_num | narrow_den) >> np.uint64(32)).any():
        # one limb of 32 bits holds every fraction of one prime (both below 2^31)
        narrow_num, narrow_den = narrow_num.astype(np.uint32), narrow_den.astype(np.uint32)
    every = _Fractions(narrow_num, negative, narrow_den)
    # whether each member's every coefficient is there (each has a denominator term)
    whole = np.logical_and.reduceat(ok, ends - sizes).tolist()
    out: dict[int, _Candidate | None] = {}
    at = 0
    for (c, ims), good in zip(members, whole):
        a, b = len(ims[-1].num_coeffs), len(ims[-1].den_coeffs)
        if good:
            out[c] = _Candidate(ims[-1].num_exps, ims[-1].den_exps, every.part(at, at + a),
                                every.part(at + a, at + a + b))
        else:
            out[c] = None
        at += a + b
    return out


def _narrowed(num: np.ndarray, den: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Numerators and denominators with only as many limbs as the largest of
    them uses (the fractions of one or two primes fit one limb): what is kept
    until the end is a fifth of the full width."""
    used = np.flatnonzero(num.any(axis=0) | den.any(axis=0))
    width = int(used[-1]) + 1 if len(used) else 1
    if width == num.shape[1]:
        return num, den
    return np.ascontiguousarray(num[:, :width]), np.ascontiguousarray(den[:, :width])


def _compacted(cands: list[_Candidate]) -> None:
    """Repoints the candidates' fractions to stores that hold only theirs,
    where a store they point into holds others' too (the candidates of the
    same chunk that were not accepted: box2l's second prime drops those of
    12,400 functions, 34 M of its 57.6 M coefficients). Each candidate's
    denominator stays right behind its numerator."""
    by_store: dict[int, tuple[_Fractions, list[_Candidate]]] = {}
    for c in cands:
        by_store.setdefault(id(c.num.store), (c.num.store, []))[1].append(c)
    for store, members in by_store.values():
        if sum(len(c.num) + len(c.den) for c in members) == len(store.negative):
            continue
        kept = _joined([p for c in members for p in (c.num, c.den)])
        at = 0
        for c in members:
            a, b = len(c.num), len(c.den)
            c.num, c.den = kept.part(at, at + a), kept.part(at + a, at + a + b)
            at += a + b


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
    # several stores: one after the other, and one gather from all of them
    ordered = [st for _, st in sorted(stores.values(), key=lambda kv: kv[0])]
    starts = np.cumsum([0] + [len(st.negative) for st in ordered])[:-1]
    src = src + np.repeat(starts[np.fromiter((stores[id(p.store)][0] for p in parts), dtype=np.int64, count=count)],
                          lengths)

    def stacked(arrays):
        return np.concatenate([a if a.shape[1] == width else np.pad(a, ((0, 0), (0, width - a.shape[1])))
                               for a in arrays])
    num, den = stacked([st.num for st in ordered]), stacked([st.den for st in ordered])
    negative = np.concatenate([st.negative for st in ordered])
    return _Fractions(num[src], negative[src], den[src])
