"""Each Python package shows its public names only: `__all__` lists them,
`dir()` and `help()` show nothing else, and each is documented."""

import importlib
import pydoc

import pytest

PACKAGES = ["tarnwick_family", "tarnwick_reconstruct", "tarnwick_workers", "tarnwick_cli"]


@pytest.mark.parametrize("name", PACKAGES)
def test_packages_show_their_public_names_only(name):
    package = importlib.import_module(name)
    public = package.__all__
    assert sorted(public) == sorted(set(public))
    assert dir(package) == sorted(public)
    star: dict = {}
    exec(f"from {name} import *", star)
    assert sorted(k for k in star if k != "__builtins__") == sorted(public)
    for attribute in public:
        value = getattr(package, attribute)
        assert (getattr(value, "__doc__", None) or "").strip(), f"{name}.{attribute} has no docstring"
    text = pydoc.render_doc(package, renderer=pydoc.plaintext)
    for internal in ["check_int", "check_list", "argument_where", "file_where", "same_value"]:
        assert f"\n    {internal}(" not in text, internal


SOLVER_FUNCTIONS = ["ibps_to_blocks", "replace_sint", "gauss_fwd_elim", "gauss_bwd_elim", "solve_ibps"]


def test_the_core_names_its_arguments_and_points_to_the_family_api():
    import tarnwick

    text = pydoc.render_doc(tarnwick, renderer=pydoc.plaintext)
    # the module's docstring is the solver functions' own; its public functions point onwards
    for name in ["tarnwick_family", "Family", "reduce_family", "learn", "reconstruct_family"]:
        assert name in tarnwick.ibp_system.__doc__, name
    # every public function and method names its arguments, but for the five
    # solver functions, whose arguments are positional only
    unnamed = [line.strip(" |").split("(")[0] for line in text.splitlines() if "arg0" in line]
    assert sorted(name for name in unnamed if name != "__setstate__") == sorted(SOLVER_FUNCTIONS)
    public = sorted(n for n in dir(tarnwick) if not n.startswith("_"))
    assert public == sorted(tarnwick.__all__)
    assert public == sorted(SOLVER_FUNCTIONS + ["reduce_ibps", "ibp_system", "seed_integrals", "LearnedEvaluator",
                                                "word_primes", "WORD_PRIMES"])
    # the internals of the Python layers are there under underscore names, not in help()
    for internal in ["_learn_reduction", "_GridReconstruction", "_zero_sectors", "_evaluate_sparse"]:
        assert hasattr(tarnwick, internal) and internal not in text
    # named arguments work; the solver functions still take positions only
    assert tarnwick.reduce_ibps(equations=[{1: 1, 2: 3}], progress=False) == [(1, {1: 1, 2: 3})]
    assert tarnwick.seed_integrals(top=[1, 1], dots=0, numerators=0)
    for call in [lambda: tarnwick.solve_ibps(equations=[], progress=False),
                 lambda: tarnwick.replace_sint(index=1, equations=[])]:
        with pytest.raises(TypeError):
            call()
