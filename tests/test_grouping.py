"""ibps_to_blocks: reduction into the field and grouping by leading index."""

import pytest

import tarnwick as t

P = 1000003


@pytest.mark.parametrize(
    "equations, blocks",
    [
        ([], []),
        ([{}, {3: 4}], [(3, [{3: 4}])]),
        ([{}, {}], []),
        ([{3: 1, 1: 2}], [(1, [{1: 2, 3: 1}])]),
        # a coefficient that is 0 in the field is no term
        ([{4: 1000003}], []),
        ([{4: 0, 9: 1}], [(9, [{9: 1}])]),
        ([{4: -2000006, 5: 3}], [(5, [{5: 3}])]),
        ([{2: -1}], [(2, [{2: 1000002}])]),
        ([{1: 5, 2: 1}, {1: 5, 2: 1}], [(1, [{1: 5, 2: 1}, {1: 5, 2: 1}])]),
        ([{3: 1}, {-1: 1}, {0: 1}], [(3, [{3: 1}]), (0, [{0: 1}]), (-1, [{-1: 1}])]),
        ([{1: 5, 2: 1}, {2: 7}, {1: 1}], [(2, [{2: 7}]), (1, [{1: 5, 2: 1}, {1: 1}])]),
        ([{1: 2147483647}], [(1, [{1: 477206}])]),
        ([{True: 3}], [(1, [{1: 3}])]),
        ([{-2147483648: 1, 2147483647: 1}], [(-2147483648, [{-2147483648: 1, 2147483647: 1}])]),
    ],
)
def test_ibps_to_blocks(equations, blocks):
    assert t.ibps_to_blocks(equations) == blocks


@pytest.mark.parametrize(
    "value, residue",
    [
        (-1, 1000002),
        (-5, 999998),
        (1000004, 1),
        (2147483647, 477206),
        (-2147483648, 522796),
        (7, 7),
    ],
)
def test_coefficients_reduce_into_the_field(value, residue):
    assert t.ibps_to_blocks([{0: value}]) == [(0, [{0: residue}])]
    assert residue == value % P


@pytest.mark.parametrize("multiple", [1000003, -1000003, 0, 2000006])
def test_multiples_of_the_prime_are_dropped(multiple):
    assert t.ibps_to_blocks([{0: multiple, 1: 1}]) == [(1, [{1: 1}])]


def test_result_dicts_iterate_in_ascending_index_order():
    [(lead, [eq])] = t.ibps_to_blocks([{5: 1, 2: 1, -7: 3}])
    assert lead == -7
    assert list(eq) == [-7, 2, 5]


def test_equal_equations_are_separate_copies():
    [(_, eqs)] = t.ibps_to_blocks([{1: 1}, {1: 1}])
    assert eqs == [{1: 1}, {1: 1}]
    assert eqs[0] is not eqs[1]
