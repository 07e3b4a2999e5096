"""gauss_bwd_elim: back substitution and its progress text."""

import pytest

import tarnwick as t
from conftest import progress_of


def lines(n):
    return b"".join(f"\rRows solved: {k} / {n}    ".encode() for k in range(1, n + 1))


CASES = [
    ([], []),
    ([(1, {1: 5, 2: 3})], [(1, {1: 5, 2: 3})]),
    (
        [(7, {7: 1, 9: 5}), (4, {4: 1, 7: 2, 9: 1}), (2, {2: 1, 4: 3, 7: 1})],
        [(7, {7: 1, 9: 5}), (4, {4: 1, 9: 999994}), (2, {2: 1, 9: 22})],
    ),
    ([(7, {7: 2, 9: 5}), (4, {4: 3, 7: 2, 9: 1})], [(7, {7: 2, 9: 5}), (4, {4: 1, 9: 333333})]),
    ([(7, {7: 1, 9: 5}), (4, {4: 1, 7: 2, 9: 1})], [(7, {7: 1, 9: 5}), (4, {4: 1, 9: 999994})]),
    # ascending pivots, each row leading with its own: nothing to do
    ([(1, {1: 3, 2: 1}), (2, {2: 5, 3: 1}), (3, {3: 7})], [(1, {1: 3, 2: 1}), (2, {2: 5, 3: 1}), (3, {3: 7})]),
    # a row holding none of the earlier pivots keeps its scale
    ([(9, {9: 1}), (4, {4: 6, 5: 2})], [(9, {9: 1}), (4, {4: 6, 5: 2})]),
    # two rows with the same pivot: the second cancels and becomes empty
    ([(5, {5: 1, 7: 2}), (5, {5: 1, 7: 2})], [(5, {5: 1, 7: 2}), (5, {})]),
    ([(5, {5: 1, 7: 2}), (5, {5: 1, 7: 3})], [(5, {5: 1, 7: 2}), (5, {7: 1})]),
    ([(2, {2: 1, 3: 1}), (3, {})], [(2, {2: 1, 3: 1}), (3, {})]),
    ([(1, {1: -1})], [(1, {1: 1000002})]),
    ([(1, {1: 1000003})], [(1, {})]),
    ([(3, {5: 1})], [(3, {5: 1})]),
    # the pivot stays as given even when a step changes the row
    ([(8, {8: 1}), (3, {5: 1, 8: 4})], [(8, {8: 1}), (3, {5: 1})]),
    # steps whose pivot the row does not hold change nothing
    ([(2, {2: 1}), (9, {9: 1, 2: 1}), (1, {1: 1, 9: 1})], [(2, {2: 1}), (9, {9: 1}), (1, {1: 1})]),
]


@pytest.mark.parametrize("rows, result", CASES)
def test_gauss_bwd_elim(rows, result):
    assert t.gauss_bwd_elim(rows, False) == result
    out, shown = progress_of(f"t.gauss_bwd_elim({rows!r}, True)")
    assert out == lines(len(rows))
    assert shown == repr(result)


def test_holding_the_pivot_of_a_row_that_lacks_it_fails():
    rows = [(5, {7: 1}), (3, {3: 1, 5: 2})]
    with pytest.raises(IndexError, match="^map::at$"):
        t.gauss_bwd_elim(rows, False)
    out, shown = progress_of(f"t.gauss_bwd_elim({rows!r}, True)")
    assert out == b"\rRows solved: 1 / 2    "
    assert shown == "IndexError: map::at"


def naive_back_substitution(rows):
    """Every earlier row against every later one, in order, as plain Python."""
    P = 1000003
    rows = [(p, {k: v % P for k, v in eq.items() if v % P}) for p, eq in rows]
    out = []
    for k, (pivot, eq) in enumerate(rows):
        cur = dict(eq)
        for p_i, eq_i in out:
            if p_i not in cur:
                continue
            if p_i not in eq_i:
                raise IndexError("map::at")
            c, q = cur.pop(p_i), eq_i[p_i]
            new = {}
            for key in set(cur) | set(eq_i):
                if key == p_i:
                    continue
                v = (cur.get(key, 0) * q - c * eq_i.get(key, 0)) % P
                if v:
                    new[key] = v
            if new:
                s = pow(new[min(new)], -1, P)
                new = {key: v * s % P for key, v in new.items()}
            cur = new
        out.append((pivot, dict(sorted(cur.items()))))
    return out


def test_agrees_with_every_pair_in_order_on_random_rows():
    import random

    rng = random.Random(7)
    for _ in range(400):
        n = rng.randint(1, 8)
        keys = list(range(6))
        rows = []
        for _ in range(n):
            eq = {k: rng.randint(-3, 3) for k in rng.sample(keys, rng.randint(0, 4))}
            pivot = rng.choice(keys) if rng.random() < 0.3 else (min(eq) if eq else rng.choice(keys))
            rows.append((pivot, eq))
        try:
            expected = naive_back_substitution(rows)
        except IndexError:
            with pytest.raises(IndexError, match="^map::at$"):
                t.gauss_bwd_elim(rows, False)
            continue
        assert t.gauss_bwd_elim(rows, False) == expected, rows
