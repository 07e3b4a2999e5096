"""The learned evaluator's fast kernels (lanes in lockstep, waves of rows
normalised together, AVX-512 where the processor has it, and the portable
loops beside) against the plain one-point-at-a-time
replay of the same learned program: bit-identical values and statuses at
random points over random primes, with symmetry relations, zero sectors,
every batch size, several threads, and points where a pivot or a kinematic
denominator vanishes."""

import zlib

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, learn

BOX = Family(
    loops=1, externals=3,
    propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], masses=[0, 0, 0, "m2"],
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
    variables=["s", "t", "d", "m2"], name="box")

SUNRISE = Family(
    loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
    masses=["m1", "m2", "m3", 0, 0], products=[["pp"]], dimension="4 - 2*eps",
    variables=["pp", "m1", "m2", "m3", "eps"], name="sunrise")

# the two-loop self-energy with two masses (symmetry relations between sectors)
DIAMOND = Family(
    loops=2, externals=1, propagators=[[1, -1, 0], [1, 0, 0], [0, 1, 0], [1, 0, 1], [0, 1, 1]],
    masses=[0, "ma2", "ma2", "mb2", "mb2"], products=[[1]], dimension="d", variables=["ma2", "mb2", "d"],
    name="diamond")


def _targets(top, extra):
    out = [tuple(top)]
    for a, v in extra:
        e = list(top)
        e[a] = v
        out.append(tuple(e))
    return out


CASES = [
    ("box", BOX, None, 2, 1, False, _targets((1, 1, 1, 1), [(0, 2), (1, 2), (3, 0), (2, -1)])),
    ("box, symmetries", BOX, None, 2, 1, True, _targets((1, 1, 1, 1), [(0, 2), (1, 3), (3, 0)])),
    ("sunrise", SUNRISE, [1, 1, 1, 0, 0], 2, 2, False, _targets((1, 1, 1, 0, 0), [(0, 2), (1, 2), (3, -1)])),
    ("diamond, symmetries", DIAMOND, None, 2, 1, True,
     _targets((1, 1, 1, 1, 1), [(0, 2), (1, 2), (2, 2), (0, -1), (3, 0), (4, 3)])),
]


@pytest.mark.filterwarnings("ignore::tarnwick_family.SeedsWarning")
@pytest.mark.parametrize("name, family, top, dots, numerators, symmetries, targets", CASES,
                         ids=[c[0] for c in CASES])
def test_fast_kernels_equal_the_plain_replay(name, family, top, dots, numerators, symmetries, targets):
    red = learn(family, top, dots=dots, numerators=numerators, targets=targets, symmetries=symmetries,
                widen_seeds=False)
    ev = red.evaluator
    rng = np.random.default_rng(zlib.crc32(name.encode()))
    primes = [int(p) for p in rng.choice(tarnwick.WORD_PRIMES, 3, replace=False)] + [2**61 - 1, 1000003, 101]
    flagged = 0
    for prime in primes:
        count = int(rng.integers(1, 40))
        pts = rng.integers(0, prime, size=(count, ev.variables), dtype=np.uint64)
        # special values: zeros and small integers make pivots and denominators vanish
        special = rng.random(pts.shape) < 0.15
        pts[special] = rng.integers(0, 4, size=int(special.sum()), dtype=np.uint64) % np.uint64(prime)
        ref_values, ref_status = ev._evaluate_reference(pts, prime)
        for threads in (1, 3):
            for evaluate in (ev.evaluate, ev._evaluate_portable):
                values, status = evaluate(pts, prime, threads)
                assert (status == ref_status).all(), (prime, threads, evaluate, status, ref_status)
                assert (values == ref_values).all(), (prime, threads, evaluate)
        if prime > 2**40:
            assert (ref_status == 0).mean() > 0.5   # the comparison is not all flagged points
        flagged += int((ref_status != 0).sum())
    assert flagged > 0   # and flagged points are among them


@pytest.mark.filterwarnings("ignore::tarnwick_family.SeedsWarning")
def test_every_batch_size_and_remainder_equals_the_plain_replay():
    red = learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=2, numerators=1, targets=_targets((1, 1, 1, 0, 0), [(0, 2)]),
                widen_seeds=False)
    ev = red.evaluator
    prime = tarnwick.WORD_PRIMES[7]
    rng = np.random.default_rng(5)
    pts = rng.integers(0, prime, size=(27, ev.variables), dtype=np.uint64)
    pts[[4, 19], 0] = 0   # pp = 0: flagged points among good ones
    ref_values, ref_status = ev._evaluate_reference(pts, prime)
    assert ref_status[0] == 0
    for count in range(1, len(pts) + 1):
        for evaluate in (ev.evaluate, ev._evaluate_portable):
            values, status = evaluate(pts[:count], prime, 2)
            assert (status == ref_status[:count]).all() and (values == ref_values[:count]).all(), count
