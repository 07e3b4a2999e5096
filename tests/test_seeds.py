"""Seeds that suffice: learn widens seeds that are too narrow until the
masters the targets reach are stable, and says so where it does not.
Oracle: the same family learned at wide seeds without widening."""

import warnings

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, learn, reconstruct_family
from tarnwick_family import SeedsWarning

# The planar double box with one leg off shell (p4^2 = m2), in the sector of
# five propagators whose seeds with 1 dot and 1 numerator leave I(0,1,1,-1,1,1,1,0,0)
# unreduced: 7 masters there, 6 with wider seeds.
OFF_SHELL = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9, products=[[0, "s/2", "(m2-s-t)/2"], ["s/2", 0, "t/2"], ["(m2-s-t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t", "m2"], name="off-shell double box")
TOP = (0, 1, 1, 0, 1, 1, 1, 0, 0)
TARGETS = [TOP, (0, 2, 1, 0, 1, 1, 1, 0, 0), (0, 1, 2, 0, 1, 1, 1, 0, 0)]
SPURIOUS = (0, 1, 1, -1, 1, 1, 1, 0, 0)

BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0, 0, 0, "m2"], products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
             dimension="d", variables=["s", "t", "d", "m2"], name="box")
BOX_TARGETS = [(1, 1, 1, 1), (2, 1, 1, 1), (1, 1, 1, 0), (1, 1, 1, -1)]


def coefficients(red, points, prime):
    """{(target, master): values at the points} without the zero ones."""
    values, status = red.evaluate(points, prime)
    assert (status == 0).all()
    values = red.expand(values)   # every target on every master
    M = len(red.masters)
    return {(t, m): tuple(values[:, i * M + j].tolist()) for i, t in enumerate(red.targets)
            for j, m in enumerate(red.masters) if values[:, i * M + j].any()}


def points(count, prime, seed=3):
    rng = np.random.default_rng(seed)
    return rng.integers(1, prime, size=(count, 4), dtype=np.uint64)


def test_narrow_seeds_widen_to_the_stable_masters_of_wide_seeds():
    with warnings.catch_warnings():
        warnings.simplefilter("error", SeedsWarning)
        red = learn(OFF_SHELL, TOP, dots=1, numerators=1, targets=TARGETS)
    oracle = learn(OFF_SHELL, TOP, dots=3, numerators=3, targets=TARGETS, widen_seeds=False)
    with pytest.warns(SeedsWarning):
        narrow = learn(OFF_SHELL, TOP, dots=1, numerators=1, targets=TARGETS, widen_seeds=False)
    assert SPURIOUS in narrow.masters and SPURIOUS not in oracle.masters   # the seeds were too narrow
    assert len(narrow.masters) == len(oracle.masters) + 1
    assert sorted(red.masters) == sorted(oracle.masters) and red.masters_confirmed
    # one more numerator power suffices; one more numerator and one more dot then confirm it
    assert (red.dots, red.numerators) == (1, 2) and red.edge_masters == [] and red.master_advice == ""
    assert red.widening_seconds > 0
    prime = tarnwick.WORD_PRIMES[3]
    pts = points(6, prime)
    assert coefficients(red, pts, prime) == coefficients(oracle, pts, prime)


@pytest.mark.parametrize("how, why", [
    (dict(dots=1, numerators=1, widen_seeds=False), "widen_seeds=False"),
    (dict(seeds=None, dots=1, numerators=1, widen_seeds=0), "widen_seeds=False"),
    ("list", "a list of seeds"),
])
def test_without_widening_a_warning_names_the_masters_at_the_edge(how, why):
    if how == "list":
        how = dict(seeds=tarnwick.seed_integrals(list(TOP), 1, 1))
    with pytest.warns(SeedsWarning) as caught:
        red = learn(OFF_SHELL, TOP, targets=TARGETS, **how)
    assert SPURIOUS in red.masters and not red.masters_confirmed
    assert SPURIOUS in red.edge_masters
    assert all(m in red.edge_masters for m in red.masters if min(m) < 0)
    message = str(caught[0].message)
    assert message == f"learn: {red.master_advice}"
    assert why in message and "I(0,1,1,-1,1,1,1,0,0)" in message and "widen" in message


@pytest.mark.parametrize("widen", [True, 1])
def test_widening_in_threads_decides_as_one_after_the_other(widen):
    """The learnings at wider seeds run beside the first one by default and
    one after the other with threads=1: the same seeds kept, masters,
    confirmation and advice, at the bound of widenings and below it."""
    got = []
    for threads in (0, 1):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SeedsWarning)
            red = learn(OFF_SHELL, TOP, dots=1, numerators=1, targets=TARGETS, widen_seeds=widen, threads=threads)
        got.append((red.dots, red.numerators, sorted(red.masters), red.masters_confirmed, red.edge_masters,
                    red.master_advice))
    assert got[0] == got[1] and got[0][:2] == (1, 2)


def test_at_the_bound_of_widenings_a_warning_says_the_masters_still_changed():
    with pytest.warns(SeedsWarning) as caught:
        red = learn(OFF_SHELL, TOP, dots=1, numerators=1, targets=TARGETS, widen_seeds=1)
    assert (red.dots, red.numerators) == (1, 2) and SPURIOUS not in red.masters and not red.masters_confirmed
    assert "still changed at the widest seeds tried (dots 1, numerators 2, 1 widening)" in str(caught[0].message)
    assert str(caught[0].message) == f"learn: {red.master_advice}"


def test_seeds_that_suffice_change_neither_masters_nor_table():
    with warnings.catch_warnings():
        warnings.simplefilter("error", SeedsWarning)
        red = learn(BOX, dots=1, numerators=1, targets=BOX_TARGETS)
    plain = learn(BOX, dots=1, numerators=1, targets=BOX_TARGETS, prime=red.learning_prime,
                  point=red.learning_point, widen_seeds=False)
    assert red.masters_confirmed and (red.dots, red.numerators) == (1, 1) and red.edge_masters == []
    assert red.masters == plain.masters and red.evaluator.equations == plain.evaluator.equations
    prime = tarnwick.WORD_PRIMES[7]
    pts = points(4, prime)
    assert (red.evaluate(pts, prime)[0] == plain.evaluate(pts, prime)[0]).all()


def test_reconstruction_records_the_seeds_it_kept_and_resumes_with_them(tmp_path):
    from tarnwick_family.analytic import _identity
    from tarnwick_workers import Checkpoint

    fam = Family(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=["m2", "m2"], products=[["pp"]],
                 dimension="d", variables=["pp", "m2", "d"], name="bubble")
    targets = [(2, 1), (1, -1), (2, 2)]
    path = str(tmp_path / "b.checkpoint")
    with warnings.catch_warnings():
        warnings.simplefilter("error", SeedsWarning)
        table = reconstruct_family(fam, dots=1, numerators=1, targets=targets, checkpoint=path)
        again = reconstruct_family(fam, dots=1, numerators=1, targets=targets, checkpoint=path)
    assert table.masters_confirmed and (table.dots, table.numerators) == (1, 1) and table.master_advice == ""
    assert again.table == table.table and again.stats.computed == 0 and again.stats.reused > 0
    assert again.masters_confirmed and (again.dots, again.numerators) == (1, 1)
    identity = _identity(fam, None, 1, 1, None, targets, True, True, widen=3)
    store = Checkpoint(path, identity)
    assert store.get("learning")["seeds"] == {"dots": 1, "numerators": 1, "confirmed": True, "edge_masters": [],
                                              "advice": ""}
    store.close()
    # a run without widening is another run; its identity is that of the runs before widening
    assert _identity(fam, None, 1, 1, None, targets, True, True, widen=0) == {
        k: v for k, v in identity.items() if k != "widen_seeds"}
    plain = reconstruct_family(fam, dots=1, numerators=1, targets=targets, widen_seeds=False)
    assert plain.table == table.table and not plain.masters_confirmed
