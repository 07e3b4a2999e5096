"""Learning keeps only the equations that a first elimination with simpler
seeds first used for the targets: against the same learning without that
selection (the equations the elimination of the whole system uses), at the
same prime and point, the masters and output pairs are the same, the program
is no longer, and every coefficient takes the same value at random points
over random primes, on the fast kernels and the plain replay alike."""

import zlib

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, learn

# the one-loop box, the sunrise and the two-loop self-energy with two masses
# (symmetry relations between sectors, zero sectors)
from test_learned_kernels import BOX, DIAMOND, SUNRISE  # noqa: E402

# the massless planar double box, seven propagators and two numerators
DOUBLE_BOX = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 0, 0, 0],
                 [1, -1, 0, 0, 0], [0, 1, 1, 1, 1], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
    variables=["s", "t", "d"], name="double box")


CASES = [
    ("box", BOX, None, 2, 1, False, [(1, 1, 1, 1), (2, 1, 1, 1), (1, 1, 1, 0), (1, 2, 1, 2), (1, 1, 1, -1)]),
    ("sunrise", SUNRISE, [1, 1, 1, 0, 0], 2, 2, False, [(2, 1, 1, 0, 0), (1, 1, 1, -1, -1), (1, 1, 1, 0, 0)]),
    ("diamond, symmetries", DIAMOND, None, 1, 2, True, [tuple(e) for e in tarnwick.seed_integrals([1] * 5, 0, 1)]),
    ("double box, symmetries", DOUBLE_BOX, [1, 1, 1, 1, 1, 1, 1, 0, 0], 1, 2, True,
     [(1, 1, 1, 1, 1, 1, 1, 0, 0), (1, 1, 1, 1, 1, 1, 1, -1, 0), (1, 1, 1, 1, 1, 1, 1, 0, -1),
      (1, 1, 1, 1, 1, 1, 1, -1, -1), (1, 1, 1, 0, 1, 1, 1, 0, -1), (1, 0, 1, 1, 1, 1, 1, -1, 0)]),
]


def _without_selection(monkeypatch):
    plain = tarnwick._learn_reduction
    monkeypatch.setattr(tarnwick, "_learn_reduction",
                        lambda *a, **k: plain(*a, **{**k, "select_equations": False}))


@pytest.mark.filterwarnings("ignore::tarnwick_family.SeedsWarning")
@pytest.mark.parametrize("name, family, top, dots, numerators, symmetries, targets", CASES, ids=[c[0] for c in CASES])
def test_selected_equations_give_the_same_coefficients(monkeypatch, name, family, top, dots, numerators,
                                                       symmetries, targets):
    rng = np.random.default_rng(zlib.crc32(name.encode()))
    prime = int(rng.choice(tarnwick.WORD_PRIMES))
    point = [int(x) for x in rng.integers(1, prime, size=len(family.variables))]
    options = dict(top=top, dots=dots, numerators=numerators, targets=targets, symmetries=symmetries,
                   widen_seeds=False, prime=prime, point=point)
    selected = learn(family, **options)
    with monkeypatch.context() as m:
        _without_selection(m)
        whole = learn(family, **options)
    assert selected.masters == whole.masters and selected.targets == whole.targets
    assert (selected.pairs == whole.pairs).all()
    a, b = selected.evaluator, whole.evaluator
    assert a.independent_equations == b.independent_equations
    assert a.trace["forward_rows"] <= b.trace["forward_rows"]
    assert a.trace["forward_multiply_adds"] <= b.trace["forward_multiply_adds"]
    good = 0
    for p in [int(q) for q in rng.choice(tarnwick.WORD_PRIMES, 3, replace=False)] + [2**61 - 1]:
        pts = rng.integers(0, p, size=(int(rng.integers(5, 30)), a.variables), dtype=np.uint64)
        va, sa = a.evaluate(pts, p, 2)
        vb, sb = b.evaluate(pts, p, 2)
        ra, rs = a._evaluate_reference(pts, p)
        assert (sa == rs).all() and (va == ra).all()          # the fast kernels replay the selected program
        ok = (sa == 0) & (sb == 0)
        assert (va[ok] == vb[ok]).all(), (name, p)            # and it computes the same coefficients
        good += int(ok.sum())
    assert good > 20
