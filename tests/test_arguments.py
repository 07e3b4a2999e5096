"""The Python boundary: accepted kinds, rejected kinds, errors, docstrings,
and arguments left untouched."""

import copy
import sys

import pytest

import tarnwick as t

FUNCTIONS = ["ibps_to_blocks", "replace_sint", "gauss_fwd_elim", "gauss_bwd_elim", "solve_ibps"]
DOCS = {
    "ibps_to_blocks": "Groups IBP equations",
    "replace_sint": "Replaces variables in the IBP system",
    "gauss_fwd_elim": "Gauss forward elimination",
    "gauss_bwd_elim": "Gauss backward elimination",
    "solve_ibps": "Solves IBP system",
}


def test_module_and_function_docstrings():
    assert t.__doc__ == "IBP solver using finite fields"
    for name, doc in DOCS.items():
        text = getattr(t, name).__doc__
        first, _, rest = text.partition("\n")
        assert first.startswith(name + "(") and "->" in first
        assert rest.strip() == doc


def test_functions_are_registered_in_order():
    names = [n for n in vars(t) if n in DOCS]
    assert names == FUNCTIONS


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Boom(Exception):
    pass


class RaisingIndex:
    def __index__(self):
        raise Boom("index")


class Seq:
    """A sequence that is neither list nor tuple."""

    def __init__(self, items, fail_len=False, fail_item=None):
        self.items, self.fail_len, self.fail_item = items, fail_len, fail_item

    def __len__(self):
        if self.fail_len:
            raise Boom("len")
        return len(self.items)

    def __getitem__(self, i):
        if i == self.fail_item:
            raise Boom("getitem")
        return self.items[i]


class Mapping:
    def __init__(self, items, fail=False):
        self._items, self.fail = items, fail

    def items(self):
        if self.fail:
            raise Boom("items")
        return self._items


class MyInt(int):
    pass


class MyDict(dict):
    def items(self):  # ignored: a dict is read directly
        raise Boom("not called")


class MyList(list):
    pass


@pytest.mark.parametrize(
    "equations, blocks",
    [
        (({1: 1},), [(1, [{1: 1}])]),
        (MyList([{1: 1}]), [(1, [{1: 1}])]),
        (Seq([{2: 3}]), [(2, [{2: 3}])]),
        ([MyDict({1: 2})], [(1, [{1: 2}])]),
        ([Mapping([(4, 1), (2, 5)])], [(2, [{2: 5, 4: 1}])]),
        ([Mapping({3: 4}.items())], [(3, [{3: 4}])]),
        ([{Index(7): Index(-1)}], [(7, [{7: 1000002}])]),
        ([{MyInt(3): MyInt(4)}], [(3, [{3: 4}])]),
        ([{False: True}], [(0, [{0: 1}])]),
        ([{-(2**31): 2**31 - 1}], [(-(2**31), [{-(2**31): 477206}])]),
    ],
)
def test_accepted_kinds(equations, blocks):
    assert t.ibps_to_blocks(equations) == blocks


def test_numpy_integers_are_accepted_and_floats_rejected():
    np = pytest.importorskip("numpy")
    assert t.ibps_to_blocks([{np.int64(3): np.int32(-1)}]) == [(3, [{3: 1000002}])]
    with pytest.raises(TypeError, match="coefficient"):
        t.ibps_to_blocks([{1: np.float64(2.0)}])


@pytest.mark.parametrize(
    "call, where",
    [
        (lambda: t.ibps_to_blocks([{1: 2.0}]), "ibps_to_blocks(): argument 1, equation 0, index 1"),
        (lambda: t.ibps_to_blocks([{1.0: 2}]), "ibps_to_blocks(): argument 1, equation 0"),
        (lambda: t.ibps_to_blocks([{}, {1: 2**31}]), "equation 1, index 1: coefficient 2147483648"),
        (lambda: t.ibps_to_blocks([{1: -(2**31) - 1}]), "outside the 32-bit signed range"),
        (lambda: t.ibps_to_blocks([{2**31: 1}]), "index 2147483648"),
        (lambda: t.ibps_to_blocks([{"a": 1}]), "'a' (str)"),
        (lambda: t.ibps_to_blocks({1: {1: 1}}), "ibps_to_blocks(): argument 1: expected a list"),
        (lambda: t.ibps_to_blocks("ab"), "argument 1"),
        (lambda: t.ibps_to_blocks(b"ab"), "argument 1"),
        (lambda: t.ibps_to_blocks([[1, 2]]), "equation 0: expected a dict"),
        (lambda: t.ibps_to_blocks([None]), "equation 0"),
        (lambda: t.ibps_to_blocks(None), "argument 1"),
        (lambda: t.ibps_to_blocks({1, 2}), "argument 1"),
        (lambda: t.ibps_to_blocks([Mapping([(1, 2, 3)])]), "pairs"),
        (lambda: t.ibps_to_blocks([Mapping(5)]), None),
        (lambda: t.replace_sint(1.0, []), "replace_sint(): argument 1: expected an int"),
        (lambda: t.replace_sint(2**31, []), "replace_sint(): argument 1"),
        (lambda: t.replace_sint(1, [{1: 1}, {1: "x"}]), "replace_sint(): argument 2, equation 1, index 1"),
        (lambda: t.gauss_fwd_elim([(3, [{3: 1}], 1)], False), "gauss_fwd_elim(): argument 1, block 0"),
        (lambda: t.gauss_fwd_elim([(3,)], False), "block 0"),
        (lambda: t.gauss_fwd_elim([(3, {3: 1})], False), "block 0"),
        (lambda: t.gauss_fwd_elim([(3.0, [{3: 1}])], False), "block key"),
        (lambda: t.gauss_fwd_elim([(1, [{1: 1}, {2: 1.5}])], False), "block 0, equation 1, index 2"),
        (lambda: t.gauss_bwd_elim([(1, [{1: 1}])], False), "gauss_bwd_elim(): argument 1, row 0"),
        (lambda: t.gauss_bwd_elim([(1, {1: 1}), "ab"], False), "row 1"),
        (lambda: t.gauss_bwd_elim([(None, {1: 1})], False), "pivot"),
        (lambda: t.solve_ibps([{1: 1}], "x"), None),
        (lambda: t.solve_ibps([{1: 1}]), None),
        (lambda: t.solve_ibps([{1: 1}], False, False), None),
        (lambda: t.solve_ibps(equations=[{1: 1}], progress=False), None),
        (lambda: t.solve_ibps([{1: 1}], progress=False), None),
        (lambda: t.ibps_to_blocks([], []), None),
        (lambda: t.ibps_to_blocks(), None),
    ],
)
def test_rejected_arguments_raise_type_error(call, where):
    with pytest.raises(TypeError) as info:
        call()
    if where is not None:
        assert where in str(info.value)


@pytest.mark.parametrize("flag, prints", [(None, False), (False, False), (True, True)])
def test_progress_flag_kinds(flag, prints, capfd):
    t.solve_ibps([{1: 1}], flag)
    assert bool(capfd.readouterr().out) == prints


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.ibps_to_blocks([{RaisingIndex(): 1}]), "index"),
        (lambda: t.ibps_to_blocks([{1: RaisingIndex()}]), "index"),
        (lambda: t.ibps_to_blocks(Seq([], fail_len=True)), "len"),
        (lambda: t.ibps_to_blocks(Seq([{1: 1}, {2: 2}], fail_item=1)), "getitem"),
        (lambda: t.ibps_to_blocks([Mapping([], fail=True)]), "items"),
        (lambda: t.replace_sint(RaisingIndex(), []), "index"),
        (lambda: t.gauss_fwd_elim([(RaisingIndex(), [])], False), "index"),
        (lambda: t.gauss_bwd_elim([Seq([1, {}], fail_item=0)], False), "getitem"),
    ],
)
def test_exceptions_of_argument_objects_propagate_unchanged(call, message):
    with pytest.raises(Boom, match=message):
        call()


def test_a_list_that_shrinks_while_it_is_read():
    eqs = [{1: 1}, {2: 1}, {3: 1}]

    class Shrinker:
        def __index__(self):
            eqs.clear()
            return 9

    eqs[0] = {Shrinker(): 1}
    # Reading stops where the list now ends; nothing crashes.
    assert t.ibps_to_blocks(eqs) == [(9, [{9: 1}])]


def test_a_dict_that_changes_while_it_is_read():
    eq = {}

    class Grower:
        def __index__(self):
            eq.update({k: 1 for k in range(100, 200)})
            return 5

    eq[Grower()] = 1
    assert t.ibps_to_blocks([eq]) == [(5, [{5: 1}])]


def test_duplicate_indices_from_index_objects_keep_the_last():
    assert t.ibps_to_blocks([{Index(3): 1, 3: 2}]) == [(3, [{3: 2}])]


ARGUMENT_CASES = [
    ("ibps_to_blocks", ([{5: 1, 2: -1}, {}, {3: 1000003}],)),
    ("replace_sint", (5, [{5: 1, 6: 1}, {4: 1, 5: 2}])),
    ("replace_sint", (5, [{6: 1}, {5: 2}])),
    ("gauss_fwd_elim", ([(5, [{6: 1}, {5: 2}]), (2, [{2: 3}])], False)),
    ("gauss_fwd_elim", ([(1, [{1: 1, 2: 1}, {1: 2}])], False)),
    ("gauss_bwd_elim", ([(7, {7: 1, 9: 5}), (4, {4: 1, 7: 2, 9: 1})], False)),
    ("gauss_bwd_elim", ([(5, {7: 1}), (3, {3: 1, 5: 2})], False)),
    ("solve_ibps", ([{1: 1, 2: 1}, {2: 1}, {1: 2.5}], False)),
    ("solve_ibps", ([{1: 1, 2: 1}, {2: 1}, {1: 7, 3: -4}], False)),
]


@pytest.mark.parametrize("name, args", ARGUMENT_CASES)
def test_arguments_are_unchanged_and_results_share_nothing(name, args):
    before = copy.deepcopy(args)
    counts = [sys.getrefcount(a) for a in args]
    try:
        result = getattr(t, name)(*args)
    except (IndexError, TypeError):
        result = None
    assert args == before
    assert [sys.getrefcount(a) for a in args] == counts
    if result is not None:
        ids = set()

        def walk(o):
            ids.add(id(o))
            if isinstance(o, (list, tuple)):
                for x in o:
                    walk(x)
            elif isinstance(o, dict):
                for x in o.values():
                    walk(x)

        walk(args)
        containers = []

        def collect(o):
            if isinstance(o, (list, tuple, dict)):
                containers.append(o)
                for x in o.values() if isinstance(o, dict) else o:
                    collect(x)

        collect(result)
        assert not any(id(c) in ids for c in containers)


def test_error_names_the_function_and_the_bad_value():
    with pytest.raises(TypeError, match=r"solve_ibps\(\): argument 1, equation 2, index 1: .*2\.5"):
        t.solve_ibps([{1: 1}, {2: 1}, {1: 2.5}], False)


def test_very_deep_and_very_long_arguments():
    deep = [{1: 1}]
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(TypeError, match="equation 0: expected a dict"):
        t.ibps_to_blocks(deep)
    long_list = [{i % 1000: 1} for i in range(300_000)]
    assert len(t.ibps_to_blocks(long_list)) == 1000
