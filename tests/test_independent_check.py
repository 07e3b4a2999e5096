"""An analytic table against an independent reduction: the one-loop box with
one massive leg and the planar double box with one leg off shell, both in
four variables (d, s, t, m2), reconstructed with the learned evaluator and
symmetries, every coefficient compared at random
rational points with the finite-field Gaussian elimination of the whole
seed system at that point, without symmetries (the masters that only the
symmetries remove mapped onto the table's by a second numeric reduction).
The comparison is the one benchmarks/suite_check.py makes on the public
suite's problems; a corrupted coefficient must be caught."""

import os
import random
import sys

from tarnwick_family import Family, reconstruct_family
from tarnwick_reconstruct import RationalFunction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "benchmarks"))

from suite_check import check_table  # noqa: E402

BOX_ONE_MASS = Family(
    loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
    masses=[0] * 4, products=[[0, "s/2", "(m2-s-t)/2"], ["s/2", 0, "t/2"], ["(m2-s-t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t", "m2"], name="one-loop box, p4^2 = m2")

DOUBLE_BOX_OFF_SHELL = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9, products=[[0, "s/2", "(m2-s-t)/2"], ["s/2", 0, "t/2"], ["(m2-s-t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t", "m2"], name="planar double box, p4^2 = m2")

SETTINGS = {"top": [1, 1, 1, 1], "dots": 2, "numerators": 1}
TARGETS = [(2, 1, 1, 1), (1, 2, 1, 1), (1, 1, 2, 1), (1, 1, 1, 2), (2, 2, 1, 1), (1, 1, 1, 1), (0, 1, 1, 2),
           (1, 0, 2, 1), (2, 1, 0, 1), (1, 1, 1, 0), (1, 1, 1, -1), (2, 1, 1, -1)]


def test_table_agrees_with_the_numeric_reduction_and_a_wrong_coefficient_is_caught():
    settings = dict(SETTINGS, targets=TARGETS)
    for scaling in (True, False):
        table = reconstruct_family(BOX_ONE_MASS, threads=2, scaling=scaling, **settings)
        rep = check_table(BOX_ONE_MASS, settings, table, points=2, rng=random.Random())
        assert rep["points"] == 2 and rep["targets"] == len(TARGETS), rep
        assert rep["disagreements"] == 0 and rep["unexpressed"] == 0, rep
        assert rep["nonzero"] > len(TARGETS) and rep["coefficients"] == 2 * len(TARGETS) * len(table.masters)

    # The same table with one coefficient off by a constant: caught at every point.
    t = (2, 2, 1, 1)
    m, f = next(iter(table.table[t].items()))
    plus_one = dict(f.numerator)
    for e, c in f.denominator:
        plus_one[e] = plus_one.get(e, 0) + c
    bad = dict(table.table)
    bad[t] = dict(bad[t])
    bad[t][m] = RationalFunction(f.variables, plus_one, dict(f.denominator))
    table.table = bad
    rep = check_table(BOX_ONE_MASS, settings, table, points=2, rng=random.Random())
    assert rep["disagreements"] == 2 and rep["examples"][0][1:3] == (t, m), rep


def test_double_box_table_agrees_through_the_masters_only_symmetries_map():
    top = (1,) * 7 + (0, 0)
    targets = [top, top[:7] + (-1, 0), top[:7] + (0, -1), (2,) + top[1:], top[:3] + (2,) + top[4:]]
    settings = {"top": list(top), "dots": 1, "numerators": 1, "targets": targets}
    table = reconstruct_family(DOUBLE_BOX_OFF_SHELL, threads=2, **settings)
    rep = check_table(DOUBLE_BOX_OFF_SHELL, settings, table, points=1, rng=random.Random())
    assert rep["disagreements"] == 0 and rep["unexpressed"] == 0, rep
    assert rep["nonzero"] > len(targets) and rep["coefficients"] == len(targets) * len(table.masters)
    # Without symmetries the numeric reduction keeps masters that only the
    # symmetries relate to the table's: the check maps them, and still agrees.
    assert rep["extra_masters"] > 0 and rep["numeric_masters"] > len(table.masters)
