"""Integrals of zero sectors are 0, in every path: families whose every
sector is zero (a table with no masters), zero-sector targets the seeds do
not reach, with and without symmetries, through reduce_family, learn,
reconstruct_family and both subcommands of the command line."""

import json
import pickle
import subprocess
import sys

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, learn, reduce_family
from tarnwick_family.analytic import reconstruct_family
from tarnwick_family.sectors import is_zero_sector, sector_of

# the massless bubble at p^2 = 0: scaleless, every sector zero
NULL_BUBBLE = dict(loops=1, externals=1, variables=["d"], propagators=[[1, 0], [1, 1]], masses=[0, 0],
                   products=[[0]], dimension="d")
# the massless box with every product 0: every sector zero as well
NULL_BOX = dict(loops=1, externals=3, variables=["d"],
                propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], masses=[0, 0, 0, 0],
                products=[[0, 0, 0], [0, 0, 0], [0, 0, 0]], dimension="d")
BOX = Family(loops=1, externals=3,
             propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], masses=[0, 0, 0, 0],
             products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
             variables=["s", "t", "d"], name="box")


@pytest.mark.parametrize("settings, targets", [
    (NULL_BUBBLE, [(1, 1), (2, 1), (1, -1)]),
    (NULL_BOX, [(1, 1, 1, 1), (2, 1, 1, 1), (1, 1, 0, -1)]),
])
@pytest.mark.parametrize("symmetries", [False, True])
def test_a_family_whose_every_sector_is_zero_has_no_masters(settings, targets, symmetries):
    family = Family(**settings)
    numeric = family.at({"d": 7})
    assert all(is_zero_sector(numeric, sector_of(t)) for t in targets)   # the oracle: Lee's criterion
    red = reduce_family(numeric, dots=1, numerators=1, targets=targets, symmetries=symmetries)
    assert red.masters == [] and all(red.complete[t] and red.expression(t) == {} for t in targets)
    learned = learn(family, dots=1, numerators=1, targets=targets, symmetries=symmetries)
    assert learned.masters == []
    prime = tarnwick.WORD_PRIMES[3]
    values, status = learned.evaluate([[123456789], [987654321]], prime)
    assert values.shape == (2, 0) and (status == 0).all()
    again = pickle.loads(pickle.dumps(learned.evaluator))
    assert again.masters == [] and again.evaluate(np.asarray([[5]], dtype=np.uint64), prime)[0].shape == (1, 0)
    analytic = reconstruct_family(family, dots=1, numerators=1, targets=targets, symmetries=symmetries)
    assert analytic.masters == [] and all(analytic.expression(t) == {} for t in targets)


def test_zero_sector_targets_outside_the_seeds_are_zero_with_symmetries():
    # seeds in zero sectors make no equations: these never appear in the
    # system, and are 0 all the same
    numeric = BOX.at({"s": 3, "t": 5, "d": 7})
    targets = tarnwick.seed_integrals([1, 1, 1, 1], 2, 1)
    zeros = [(1, -1, 0, 1), (0, 0, 1, -1), (1, 0, -1, 0), (2, 0, 0, 1)]
    assert all(z in targets and is_zero_sector(numeric, sector_of(z)) for z in zeros)
    plain = reduce_family(numeric, dots=2, numerators=1, targets=targets)
    for symmetries in (False, True):
        red = reduce_family(numeric, dots=2, numerators=1, targets=targets, symmetries=symmetries)
        assert [t for t in targets if not red.complete[t]] == [], symmetries
        assert all(red.expression(z) == {} and red.advice[z] == "" for z in zeros)
        assert red.masters == plain.masters
        # the reductions agree with the plain one wherever both reduce
        assert all(red.expression(t) == plain.expression(t) for t in targets)
    # and beyond any seed: a zero-sector integral with more dots than the seeds hold
    far = (5, 0, 0, 3)
    red = reduce_family(numeric, dots=1, numerators=0, targets=[far], symmetries=True)
    assert red.complete[far] and red.expression(far) == {}
    red = reduce_family(numeric, dots=1, numerators=0, targets=[far])
    assert red.complete[far] and red.expression(far) == {}
    for symmetries in (True, False):
        learned = learn(BOX, dots=1, numerators=0, targets=[(1, 1, 1, 1), far], symmetries=symmetries)
        values, status = learned.evaluate([[31337, 271828, 314159]], 1000003)
        m = len(learned.masters)
        assert (status == 0).all() and values[0, :m].tolist() == [int(i == learned.masters.index((1, 1, 1, 1)))
                                                                   for i in range(m)]
        assert not values[0, m:].any(), symmetries
    analytic = reconstruct_family(BOX, dots=1, numerators=0, targets=[far, (0, 1, 0, 1)], symmetries=False)
    assert analytic.expression(far) == {} and {m: f.text() for m, f in analytic.expression((0, 1, 0, 1)).items()} == {(0, 1, 0, 1): "1"}


def _tarnwick(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True,
                          cwd=cwd, timeout=120)


def test_both_subcommands_give_zero_for_a_family_without_masters(tmp_path):
    (tmp_path / "null.toml").write_text(
        'name = "null"\nloops = 1\nexternals = 1\nvariables = ["d"]\npropagators = [[1, 0], [1, 1]]\n'
        'masses = [0, 0]\nproducts = [[0]]\ndimension = "d"\ntargets = [[1, 1], [2, 1]]\n')
    done = _tarnwick("reconstruct", "null.toml", "-o", "null.m", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    text = (tmp_path / "null.m").read_text()
    assert "[1,1] -> 0" in text and "[2,1] -> 0" in text
    assert "2 targets, no coefficients" in done.stdout and "evaluations: 0 computed" in done.stdout
    for extra in ([], ["--symmetries"]):
        done = _tarnwick("family", "null.toml", "--at", "d=7", *extra, "-o", "null.json", cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        table = json.loads((tmp_path / "null.json").read_text())
        assert table["masters"] == []
        assert [(t["integral"], t["complete"]) for t in table["targets"]] == [([1, 1], True), ([2, 1], True)], extra
