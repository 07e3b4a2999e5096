"""The simplest-first engine (reduce_ibps, and solve_ibps without progress)
against the round engine (gauss_fwd_elim then gauss_bwd_elim), bit for bit."""

import os
import random

import pytest

import tarnwick as t
from conftest import P, progress_of, rref_oracle
from tarnwick_cli.eqfile import read_equations
from test_solve import random_system


def round_engine(eqs):
    return t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False)


def lattice_ibp_like(rng, size):
    """A redundant IBP-like system: integrals on a 2-d lattice of exponents,
    each relation tying a seed point to its neighbours."""
    index = {}

    def idx(a, b):
        # more complex (larger exponents) first: smaller indices
        return index.setdefault((a, b), -(a * 97 + b))

    eqs = []
    for a in range(1, size):
        for b in range(1, size):
            for _ in range(3):
                eq = {}
                for da, db in [(0, 0), (1, 0), (0, 1), (-1, 1), (1, -1)]:
                    if a + da > 0 and b + db > 0 and rng.random() < 0.8:
                        eq[idx(a + da, b + db)] = rng.randint(-5, 5)
                eqs.append(eq)
    return eqs


def test_engines_agree_on_random_systems():
    rng = random.Random(99)
    for _ in range(3000):
        eqs = random_system(rng)
        assert t.reduce_ibps(eqs, False) == round_engine(eqs), eqs


@pytest.mark.parametrize("seed", range(4))
def test_engines_agree_on_ibp_like_lattices(seed):
    eqs = lattice_ibp_like(random.Random(seed), 9)
    fast = t.reduce_ibps(eqs, False)
    assert fast == round_engine(eqs)
    assert fast == t.solve_ibps(eqs, False)


def test_engines_agree_on_the_shipped_ibp_system():
    import tarnwick_cli

    path = os.path.join(os.path.dirname(tarnwick_cli.__file__), "data", "bubble.eqs")
    eqs = read_equations(path)
    assert t.reduce_ibps(eqs, False) == round_engine(eqs) == rref_oracle(eqs)


@pytest.mark.parametrize(
    "equations, rows",
    [
        # a first equation that is already reduced keeps its leading coefficient 3
        ([{1: 3, 5: 6}, {2: 1, 3: 1}], [(2, {2: 1, 3: 1}), (1, {1: 3, 5: 6})]),
        ([{1: 3, 5: 6}, {1: 1, 5: 2}], [(1, {1: 3, 5: 6})]),
        ([{1: 3, 2: 6}, {2: 1, 3: 1}], [(2, {2: 1, 3: 1}), (1, {1: 1, 3: 1000001})]),
        # the first equation of pivot 1 holds pivot 2, so row 1 is normalised
        ([{1: 3, 2: 6, 5: 3}, {2: 2, 5: 1}], [(2, {2: 2, 5: 1}), (1, {1: 1})]),
        # the scale comes from the first equation in input order, not the simplest
        ([{1: 4, 7: 4, 8: 4}, {1: 2, 7: 2}, {8: 1}], [(8, {8: 1}), (1, {1: 1, 7: 1})]),
        ([{1: 4, 7: 4}, {1: 5, 7: 5, 8: 5}, {8: 1}], [(8, {8: 1}), (1, {1: 4, 7: 4})]),
        # zero coefficients decide the leading index
        ([{1: P, 4: 7, 6: 1}], [(4, {4: 7, 6: 1})]),
    ],
)
def test_scale_rule(equations, rows):
    assert t.reduce_ibps(equations, False) == rows == round_engine(equations)


def test_reduce_ibps_docstring_and_registration_order():
    assert t.reduce_ibps.__doc__.splitlines()[-1].strip() == "Solves IBP system with the fast elimination order"
    names = [n for n in vars(t) if not n.startswith("__")]
    assert names[:6] == ["ibps_to_blocks", "replace_sint", "gauss_fwd_elim", "gauss_bwd_elim", "solve_ibps", "reduce_ibps"]


def test_reduce_ibps_progress_text():
    out, shown = progress_of("t.reduce_ibps([{1: 1, 2: 1}, {2: 1}, {1: 2, 2: 2}], True)")
    assert shown == "[(2, {2: 1}), (1, {1: 1})]"
    assert out == (
        b"Reducing 3 equations in 2 integrals (simplest first)...\n"
        b"\rEquations processed: 3 / 3    \n"
        b"Back substitution on 2 rows...\n"
        b"\rRows back-substituted: 2 / 2    \n"
    )
    out, _ = progress_of("t.reduce_ibps([], True)")
    assert out.endswith(b"Back substitution on 0 rows...\n\rRows back-substituted: 0 / 0    \n")


def test_reduce_ibps_argument_errors():
    with pytest.raises(TypeError, match=r"reduce_ibps\(\): argument 1, equation 0"):
        t.reduce_ibps([{1: 0.5}], False)
    with pytest.raises(TypeError):
        t.reduce_ibps([{1: 1}])


@pytest.mark.parametrize("dots, numerators", [(1, 1), (2, 2)])
def test_engines_agree_on_a_generated_two_loop_system(dots, numerators):
    from tarnwick_family import Family

    sunrise = Family(
        loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
        masses=[3, 5, 7, 0, 0], products=[[19]], dimension="37/7",
    )
    _, eqs = sunrise.ibp_system(t.seed_integrals([1, 1, 1, 0, 0], dots, numerators))
    assert t.reduce_ibps(eqs, False) == round_engine(eqs)
