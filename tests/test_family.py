"""Integral families: IBP generation and reduction checked against closed forms
and master-integral counts from the literature, at several numeric points.

Sources of the expected values:
- one-loop tadpole, D = l^2 - m^2: (d - 2a) T(a) = 2a m^2 T(a+1), from
  T(a) proportional to Gamma(a - d/2) / Gamma(a) (m^2)^(d/2 - a).
- one-loop massless bubble: G(a, b) = Gamma(d/2-a) Gamma(d/2-b) Gamma(a+b-d/2)
  / (Gamma(a) Gamma(b) Gamma(d-a-b)) (p^2)^(d/2-a-b) (V. A. Smirnov, Evaluating
  Feynman Integrals, ch. 1), which gives I(2,1) = -(d-3)/p^2 I(1,1) in
  Minkowski signature with D = q^2.
- one-loop triangle with p1^2 = p2^2 = 0, (p1+p2)^2 = s: Euclidean closed form
  Gamma(3-d/2) Gamma(d/2-2)^2 / Gamma(d-3) s^(d/2-3), hence
  T(1,1,1) = -2(d-3)/((d-4) s) B(1,1) in Minkowski signature.
- master counts from IBP relations alone (no symmetries): the one-loop bubble
  with two different masses has 3 (bubble and two tadpoles); the one-loop
  massless box has 3 (box, s- and t-channel bubbles); the two-loop sunrise with
  three different masses has 4 in its top sector (Tarasov 1997; Caffo, Czyz,
  Laporta, Remiddi 1998) and 3 products of tadpoles, 7 in all.
"""

import json
import subprocess
import sys
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarnwick
from tarnwick_family import Family, reduce_family, to_field

P = 1000003
POINTS = [(424242, 13), (77, 5), ("37/7", "11/3")]


def inv(x):
    return pow(x % P, -1, P)


@pytest.mark.parametrize("d, m2", [(424242, 7), ("37/7", "3/2"), (11, 1000002)])
def test_tadpole_recurrence(d, m2):
    tad = Family(loops=1, externals=0, propagators=[[1]], masses=[m2], dimension=d)
    red = reduce_family(tad, dots=5, numerators=0, targets=[(a,) for a in range(2, 6)])
    assert red.masters == [(1,)]
    dd, mm = to_field(d), to_field(m2)
    ratio = 1
    for a in range(1, 5):
        ratio = ratio * (dd - 2 * a) * inv(2 * a * mm) % P
        assert red.expression((a + 1,)) == {(1,): ratio}
        assert red.complete[(a + 1,)]


@pytest.mark.parametrize("d, s", POINTS)
def test_massless_bubble_and_triangle_closed_forms(d, s):
    dd, ss = to_field(d), to_field(s)
    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[0, 0], products=[[s]], dimension=d)
    red = reduce_family(bubble, dots=1, numerators=0, targets=[(2, 1)])
    assert red.masters == [(1, 1)]
    assert red.expression((2, 1)) == {(1, 1): -(dd - 3) * inv(ss) % P}

    half = Fraction(s) / 2
    triangle = Family(
        loops=1, externals=2, propagators=[[1, 0, 0], [1, 1, 0], [1, 1, 1]], masses=[0, 0, 0],
        products=[[0, half], [half, 0]], dimension=d
    )
    red = reduce_family(triangle, dots=1, numerators=1, targets=[(1, 1, 1)])
    assert red.masters == [(1, 0, 1)]
    assert red.expression((1, 1, 1)) == {(1, 0, 1): -2 * (dd - 3) * inv((dd - 4) * ss) % P}


@pytest.mark.parametrize("d, s", POINTS)
def test_master_counts(d, s):
    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[3, 5], products=[[s]], dimension=d)
    assert reduce_family(bubble, dots=2, numerators=1).masters == [(1, 1), (0, 1), (1, 0)]

    t = Fraction(17, 3)
    sf = Fraction(s)
    box = Family(
        loops=1,
        externals=3,
        propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
        masses=[0, 0, 0, 0],
        products=[[0, sf / 2, -(sf + t) / 2], [sf / 2, 0, t / 2], [-(sf + t) / 2, t / 2, 0]],
        dimension=d,
    )
    red = reduce_family(box, dots=1, numerators=1, targets=[(1, 1, 1, 1), (2, 1, 1, 1), (1, 1, 1, 0)])
    assert sorted(red.masters) == sorted([(1, 1, 1, 1), (1, 0, 1, 0), (0, 1, 0, 1)])
    assert all(red.complete.values())

    sunrise = Family(
        loops=2,
        externals=1,
        propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
        masses=[3, 5, 7, 0, 0],
        products=[[s]],
        dimension=d,
    )
    red = reduce_family(sunrise, top=[1, 1, 1, 0, 0], dots=2, numerators=2, targets=[(2, 2, 1, 0, 0)])
    top = [m for m in red.masters if all(x > 0 for x in m[:3])]
    assert len(red.masters) == 7 and len(top) == 4
    assert red.complete[(2, 2, 1, 0, 0)]


def test_the_ordering_can_be_replaced():
    sunrise = Family(
        loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
        masses=[3, 5, 7, 0, 0], products=[[19]], dimension=555555,
    )

    default = reduce_family(sunrise, top=[1, 1, 1, 0, 0], dots=2, numerators=2)
    # numerator powers before dots: dotted integrals become the simpler ones
    def numerators_first(e):
        return (-sum(1 for x in e if x > 0), sum(x for x in e if x < 0), -sum(x for x in e if x > 0),
                tuple(-x for x in e))

    other = reduce_family(sunrise, top=[1, 1, 1, 0, 0], dots=2, numerators=2, order=numerators_first)
    assert len(default.masters) == len(other.masters) == 7
    assert any(x < 0 for m in default.masters for x in m)          # numerators as masters
    assert not any(x < 0 for m in other.masters for x in m)        # dotted masters instead


def test_incomplete_targets_say_which_seeds_to_widen():
    sunrise = Family(
        loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
        masses=[3, 5, 7, 0, 0], products=[[19]], dimension=555555,
    )
    red = reduce_family(sunrise, top=[1, 1, 1, 0, 0], dots=1, numerators=0,
                        targets=[(1, 1, 1, 0, 0), (2, 2, 1, 0, 0), (9, 9, 9, 0, 0)])
    assert red.complete[(1, 1, 1, 0, 0)] and red.advice[(1, 1, 1, 0, 0)] == ""
    assert red.complete[(2, 2, 1, 0, 0)] is False
    assert "at the edge of the seeds: widen dots" in red.advice[(2, 2, 1, 0, 0)]
    assert red.complete[(9, 9, 9, 0, 0)] is False and "outside the seeds" in red.advice[(9, 9, 9, 0, 0)]
    # widening the seeds completes it
    wider = reduce_family(sunrise, top=[1, 1, 1, 0, 0], dots=2, numerators=0, targets=[(2, 2, 1, 0, 0)])
    assert wider.complete[(2, 2, 1, 0, 0)]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(loops=1, externals=1, propagators=[[1, 0], [2, 0]], masses=[0, 0], products=[[5]], dimension=7),
         "do not span"),
        (dict(loops=2, externals=0, propagators=[[1, 0], [0, 1]], masses=[0, 0], dimension=7), "needs 3 propagators"),
        (dict(loops=1, externals=0, propagators=[[1]], masses=[0], dimension=Fraction(1, P)), "denominator"),
    ],
)
def test_bad_families_are_rejected(kwargs, message):
    with pytest.raises(ValueError, match=message):
        reduce_family(Family(**kwargs))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: tarnwick.ibp_system(1, 0, [[1]], [7], [], 100, [(1, 2)]), "needs 1 exponent, got 2"),
        (lambda: tarnwick.ibp_system(1, 0, [[1]], [7], [], 100, [(40000,)]), "must lie within"),
        (lambda: tarnwick.ibp_system(1, 0, [[1, 2]], [7], [], 100, [(1,)]), "needs 1 momentum coefficient, got 2"),
        (lambda: tarnwick.seed_integrals([1] * 30, 0, 0), "too many subsectors"),
        (lambda: tarnwick.seed_integrals([1], -1, 0), "cannot be negative"),
    ],
)
def test_bad_generator_arguments(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_generation_matches_the_relation_by_hand():
    # d/dl . (l / D^a) for the tadpole: (d - 2a) T(a) - 2a m^2 T(a+1)
    ints, eqs = tarnwick.ibp_system(1, 0, [[1]], [7], [], 100, [(3,)])
    assert ints == [(4,), (3,)]
    assert eqs == [{0: (-2 * 3 * 7) % P, 1: 100 - 6}]


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, timeout=300)


def test_cli_runs_the_shipped_two_loop_family():
    proc = run_cli("family")
    assert proc.returncode == 0, proc.stderr
    assert "Family two-loop sunrise: 2 loops, 1 external momentum" in proc.stdout
    assert "master integrals (7):" in proc.stdout
    assert "incomplete" not in proc.stdout.split("master integrals")[1].split("I(3,1,1,0,0)")[0]


def test_cli_family_file_with_output(tmp_path):
    family_file = {"loops": 1, "externals": 1, "propagators": [[1, 0], [1, 1]], "masses": [3, 5], "products": [[19]],
            "dimension": "37/7", "dots": 2, "numerators": 0, "targets": [[2, 1], [9, 9]]}
    src = tmp_path / "bubble.json"
    src.write_text(json.dumps(family_file))
    out = tmp_path / "table.json"
    proc = run_cli("family", str(src), "-o", str(out), "-q")
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(out.read_text())
    assert sorted(map(tuple, doc["masters"])) == [(0, 1), (1, 0), (1, 1)]
    assert {tuple(t["integral"]): t["complete"] for t in doc["targets"]} == {(2, 1): True, (9, 9): False}

    bad = tmp_path / "bad.json"
    bad.write_text(json.dumps({**family_file, "propagators": [[1, 0], [2, 0]]}))
    proc = run_cli("family", str(bad))
    assert proc.returncode == 2 and "do not span" in proc.stderr
    proc = run_cli("family", str(tmp_path / "missing.json"))
    assert proc.returncode == 2 and "no such file" in proc.stderr
    for name, text, message in [
        ("broken.json", "{loops: 1", "not a valid family file"),
        ("broken.toml", "loops = = 1", "not a valid family file"),
        ("list.json", "[1, 2]", "table of settings"),
        ("noloops.json", json.dumps({"propagators": [[1]]}), "missing key 'loops'"),
        ("badmass.json", json.dumps({**family_file, "masses": ["x", 5]}), "badmass.json"),
    ]:
        path = tmp_path / name
        path.write_text(text)
        proc = run_cli("family", str(path))
        assert proc.returncode == 2, (name, proc.stderr)
        assert message in proc.stderr and "Traceback" not in proc.stderr, (name, proc.stderr)


@settings(max_examples=60, deadline=None)
@given(
    st.integers(0, 2).flatmap(
        lambda e: st.tuples(
            st.just(e),
            st.lists(st.lists(st.integers(-1, 1), min_size=e, max_size=e), min_size=1 + e, max_size=1 + e),
            st.lists(st.integers(0, P - 1), min_size=1 + e, max_size=1 + e),
            st.lists(st.integers(0, P - 1), min_size=e * e, max_size=e * e),
            st.integers(0, P - 1),
        )
    )
)
def test_random_one_loop_families_generate_consistent_systems(case):
    externals, shifts, masses, products, d = case
    momenta = [[1] + s for s in shifts]
    rows = [[products[i * externals + j] if i <= j else products[j * externals + i] for j in range(externals)]
            for i in range(externals)]
    try:
        ints, eqs = tarnwick.ibp_system(1, externals, momenta, masses, rows, d,
                                        tarnwick.seed_integrals([1] * (1 + externals), 1, 1))
    except ValueError as e:
        assert "do not span" in str(e)
        return
    assert all(sum(x > 0 for x in e) > 0 for e in ints)
    assert all(0 <= k < len(ints) and 0 < v < P for eq in eqs for k, v in eq.items())
    assert tarnwick.reduce_ibps(eqs, False) == tarnwick.gauss_bwd_elim(
        tarnwick.gauss_fwd_elim(tarnwick.ibps_to_blocks(eqs), False), False)
