"""replace_sint, and through it the column elimination step on whole groups."""

import pytest

import tarnwick as t


@pytest.mark.parametrize(
    "index, equations, result",
    [
        (5, [], []),
        (5, [{5: 1}], []),
        (5, [{5: 1, 6: 1}, {4: 1, 5: 2}, {7: 3}], [{4: 1, 6: 1000001}, {7: 3}]),
        (5, [{5: 1, 6: 1}, {7: -1}], [{7: 1000002}]),
        # a zero coefficient is no term; an equation that cancels is the empty equation
        (5, [{5: 1}, {7: 1000003}], [{}]),
        (1, [{1: 1, 2: 1}, {1: 1, 2: 1}], [{}]),
        (3, [{3: 7}, {3: 2}], [{}]),
        (1, [{1: 1, 2: 0}, {1: 1, 3: 1}], [{3: 1}]),
        (5, [{6: 1}, {7: 2}], [{7: 2}]),
        (5, [{}, {7: 1}], [{7: 1}]),
        (5, [{5: 1}, {}], [{}]),
        (1, [{1: 2, 3: 5}, {1: 3, 2: 7}], [{2: 1, 3: 642858}]),
        (2, [{1: 4, 2: 2}, {2: 1, 3: 1}], [{1: 1, 3: 500001}]),
        (3, [{3: 7}, {1: 5, 3: 2}], [{1: 1}]),
        # unchanged equations are not normalised
        (5, [{6: 1}, {7: 2, 9: 4}], [{7: 2, 9: 4}]),
        (-2147483648, [{-2147483648: 3, 2147483647: 1}, {-2147483648: 1}], [{2147483647: 1}]),
    ],
)
def test_replace_sint(index, equations, result):
    assert t.replace_sint(index, equations) == result


@pytest.mark.parametrize(
    "a, inverse",
    [(1, 1), (2, 500002), (14, 357144), (1000002, 1000002), (999999, pow(999999, -1, 1000003))],
)
def test_rows_are_scaled_by_the_inverse_of_their_leading_coefficient(a, inverse):
    # {1: 1, 2: a} minus the pivot {1: 1, 3: 1} is {2: a, 3: -1}, scaled by 1/a.
    [row] = t.replace_sint(1, [{1: 1, 3: 1}, {1: 1, 2: a}])
    assert row == {2: 1, 3: (-inverse) % 1000003}


@pytest.mark.parametrize(
    "index, equations",
    [
        (5, [{6: 1}, {5: 2}]),
        (7, [{1: 1}, {7: 2}]),
        (5, [{}, {5: 1}]),
        # the pivot's entry at the index is 0 in the field, so it lacks the index
        (5, [{5: 1000003, 6: 1}, {5: 1}]),
    ],
)
def test_pivot_without_the_index_fails_with_map_at(index, equations):
    with pytest.raises(IndexError, match="^map::at$"):
        t.replace_sint(index, equations)
