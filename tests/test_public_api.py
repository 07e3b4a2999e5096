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
