"""gauss_fwd_elim: rounds of block-wise forward elimination and their progress text."""

import pytest

import tarnwick as t
from conftest import progress_of


def line(reduced, total):
    return f"\rBlocks left: {reduced} / {total}    ".encode()


WORKED = [{1: 1, 2: 1}, {1: 1, 2: 2}, {2: 3, 3: 1}]

CASES = [
    # (blocks, result, progress lines)
    ([], [], [(0, 0)]),
    ([(1, [{1: 2, 2: 4}])], [(1, {1: 2, 2: 4})], [(0, 1)]),
    (
        [(2, [{2: 3, 3: 1}]), (1, [{1: 1, 2: 1}, {1: 1, 2: 2}])],
        [(3, {3: 1}), (2, {2: 3, 3: 1}), (1, {1: 1, 2: 1})],
        [(1, 2), (1, 2), (0, 2)],
    ),
    # an equation that cancels completely vanishes instead of claiming I1 = 0
    ([(1, [{1: 1, 3: 1}, {1: 2, 3: 2}])], [(1, {1: 1, 3: 1})], [(1, 1), (0, 1)]),
    ([(4, [{4: 3}, {4: 5}])], [(4, {4: 3})], [(1, 1), (0, 1)]),
    # caller blocks whose key is not the leading index
    ([(7, [{1: 1, 2: 1}])], [(1, {1: 1, 2: 1})], [(0, 1)]),
    # regrouping puts caller equations together: nothing is dropped
    ([(1, [{5: 1, 6: 1}]), (2, [{5: 2}])], [(6, {6: 1}), (5, {5: 1, 6: 1})], [(0, 2), (1, 2), (0, 2)]),
    ([(1, [{5: 1}]), (2, [{5: 2}])], [(5, {5: 1})], [(0, 2), (1, 2), (0, 2)]),
    ([(3, []), (2, [{}])], [], [(0, 2)]),
    ([(5, [{6: 1}, {7: 2}])], [(7, {7: 2}), (6, {6: 1})], [(1, 1), (0, 1)]),
    # zero coefficients never enter the field
    ([(4, [{4: 1000003, 9: 2}])], [(9, {9: 2})], [(0, 1)]),
]


@pytest.mark.parametrize("blocks, result, lines", CASES)
def test_gauss_fwd_elim(blocks, result, lines):
    assert t.gauss_fwd_elim(blocks, False) == result
    out, shown = progress_of(f"t.gauss_fwd_elim({blocks!r}, True)")
    assert out == b"".join(line(r, n) for r, n in lines) + b"\n"
    assert shown == repr(result)


def test_worked_run_from_grouped_blocks():
    blocks = t.ibps_to_blocks(WORKED)
    assert blocks == [(2, [{2: 3, 3: 1}]), (1, [{1: 1, 2: 1}, {1: 1, 2: 2}])]
    assert t.gauss_fwd_elim(blocks, False) == [(3, {3: 1}), (2, {2: 3, 3: 1}), (1, {1: 1, 2: 1})]


def test_pivot_lacking_its_block_key_fails_without_progress_line():
    with pytest.raises(IndexError, match="^map::at$"):
        t.gauss_fwd_elim([(5, [{6: 1}, {5: 2}])], False)
    out, shown = progress_of("t.gauss_fwd_elim([(5, [{6: 1}, {5: 2}])], True)")
    assert out == b""
    assert shown == "IndexError: map::at"


def test_flag_clear_writes_nothing():
    out, _ = progress_of("t.gauss_fwd_elim([(1, [{1: 1, 2: 1}, {1: 2}])], False)")
    assert out == b""


@pytest.mark.parametrize("n", [1, 2, 5, 40])
def test_redundant_systems_end(n):
    # n copies of the same equation and its multiples: more equations than integrals.
    blocks = t.ibps_to_blocks([{1: k, 2: 2 * k} for k in range(1, n + 1)] + [{2: 1, 3: 1}] * n)
    assert t.gauss_fwd_elim(blocks, False) == [(2, {2: 1, 3: 1}), (1, {1: 1, 2: 2})]
