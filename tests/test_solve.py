"""solve_ibps: the whole solve, checked against an independent RREF oracle."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarnwick as t
from conftest import P, progress_of, rref_oracle


@pytest.mark.parametrize(
    "equations, rows",
    [
        ([], []),
        ([{1: 1, 2: 1}, {2: 1}], [(2, {2: 1}), (1, {1: 1})]),
        # a zero coefficient is no term: I4 + I5 = 0 survives
        ([{4: 0, 9: 1}, {4: 1, 5: 1}], [(9, {9: 1}), (4, {4: 1, 5: 1})]),
        # a redundant equation vanishes: I1 = -I3 with I3 a master
        ([{1: 1, 3: 1}, {1: 2, 3: 2}], [(1, {1: 1, 3: 1})]),
        # a first equation that is already reduced keeps its scale
        ([{1: 3, 2: 6}], [(1, {1: 3, 2: 6})]),
        ([{1: 3, 2: 6}, {2: 5}], [(2, {2: 5}), (1, {1: 1})]),
        ([{}, {5: 1000003}], []),
    ],
)
def test_solve_ibps(equations, rows):
    assert t.solve_ibps(equations, False) == rows


def stage_text(blocks, fwd_lines, rows):
    text = f"Performing forward elimination on {blocks} blocks...\n".encode()
    text += b"".join(f"\rBlocks left: {r} / {blocks}    ".encode() for r in fwd_lines) + b"\n"
    text += f"\nPerforming back substitution on {rows} rows...\n".encode()
    text += b"".join(f"\rRows solved: {k} / {rows}    ".encode() for k in range(1, rows + 1))
    return text


@pytest.mark.parametrize(
    "equations, text",
    [
        ([], stage_text(0, [0], 0)),
        ([{1: 1, 2: 1}, {2: 1}], stage_text(2, [0], 2)),
        ([{1: 1, 2: 1}, {1: 1, 2: 2}, {2: 3, 3: 1}], stage_text(2, [1, 1, 0], 3)),
        ([{1: 1, 3: 1}, {1: 2, 3: 2}], stage_text(1, [1, 0], 1)),
    ],
)
def test_progress_text(equations, text):
    out, shown = progress_of(f"t.solve_ibps({equations!r}, True)")
    assert out == text
    assert shown == repr(t.solve_ibps(equations, False))


def test_progress_text_bypasses_sys_stdout():
    out, _ = progress_of("(__import__('sys').__setattr__('stdout', None), t.solve_ibps([{1: 1}], True))[1]")
    assert out.startswith(b"Performing forward elimination on 1 blocks...\n")


def random_system(rng: random.Random):
    """A random sparse system: few columns so that it is often redundant;
    duplicates, multiples, zero coefficients and extreme values mixed in."""
    pool = rng.choice(
        [
            list(range(rng.randint(1, 12))),
            [rng.randint(-50, 50) for _ in range(rng.randint(1, 10))],
            [-(2**31), 2**31 - 1, -1, 0, 1, 2**30, -(2**30)],
        ]
    )
    coeff = rng.choice(
        [
            lambda: rng.randint(-3, 3),
            lambda: rng.randint(-(2**31), 2**31 - 1),
            lambda: rng.choice([0, P, -P, 1, -1, 2 * P, 2**31 - 1, -(2**31)]),
            lambda: rng.randint(1, P - 1),
        ]
    )
    eqs = []
    for _ in range(rng.randint(0, 16)):
        r = rng.random()
        if eqs and r < 0.15:
            eqs.append(dict(rng.choice(eqs)))
        elif eqs and r < 0.25:
            base = rng.choice(eqs)
            m = rng.randint(2, 9)
            eqs.append({k: (v * m) % P for k, v in base.items()})
        else:
            keys = rng.sample(sorted(set(pool)), rng.randint(0, min(5, len(set(pool)))))
            eqs.append({k: coeff() for k in keys})
    return eqs


def test_agrees_with_the_oracle_on_random_systems():
    rng = random.Random(20261216)
    for _ in range(3000):
        eqs = random_system(rng)
        assert t.solve_ibps(eqs, False) == rref_oracle(eqs), eqs


equation = st.dictionaries(
    st.integers(-6, 6),
    st.one_of(st.integers(-(2**31), 2**31 - 1), st.sampled_from([0, P, -P, 1, -1])),
    max_size=5,
)


@settings(max_examples=300, deadline=None)
@given(st.lists(equation, max_size=14))
def test_property_matches_oracle(eqs):
    rows = t.solve_ibps(eqs, False)
    assert rows == rref_oracle(eqs)
    # Fully reduced: no row holds the pivot of another; pivots descend.
    pivots = [p for p, _ in rows]
    assert pivots == sorted(set(pivots), reverse=True)
    for p, eq in rows:
        assert min(eq) == p
        assert not (set(eq) & set(pivots)) - {p}
        assert all(0 < v < P for v in eq.values())


def test_two_steps_agree_with_the_whole_solve():
    rng = random.Random(5)
    for _ in range(300):
        eqs = random_system(rng)
        staged = t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False)
        assert staged == t.solve_ibps(eqs, False)
