"""Reduction tables as other tools read them: each format loaded by its own
tool (FORM, sympy, Mathics standing in for Mathematica) gives the table's
own values at a rational point; names a format would misread are refused."""

import json
import re
import shutil
import subprocess
import sys
from fractions import Fraction
from types import SimpleNamespace

import pytest
import sympy
from hypothesis import given, settings
from hypothesis import strategies as st

from tarnwick_family import Family, reconstruct_family
from tarnwick_family.output_names import OutputNameError
from tarnwick_family.polynomial_factors import PolynomialFactors, factored_text
from tarnwick_family.table_formats import to_form, to_json, to_mathematica, to_sympy, to_sympy_text, write_table
from tarnwick_reconstruct import RationalFunction

BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0, 0, 0, 0], products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
             dimension="d", variables=["s", "t", "d"], name="box")
POINT = {"s": Fraction(13), "t": Fraction(17, 3), "d": Fraction(37, 7)}
TARGETS = [(2, 1, 1, 1), (1, 1, 1, 0), (1, 2, 1, 2), (1, 1, 2, 1)]


@pytest.fixture(scope="module")
def box():
    return reconstruct_family(BOX, dots=2, numerators=1, targets=TARGETS)


def values(table, point=POINT):
    """{target: {master: exact value at the point}} from the table itself."""
    at = [point[v] for v in table.variables]
    return {t: {m: c(*at) for m, c in table.table[t].items()} for t in table.targets}


def test_factored_coefficients_are_the_same_functions_with_irreducible_factors(box):
    syms = {v: sympy.Symbol(v) for v in box.variables}
    for t in box.targets:
        for m, c in box.table[t].items():
            num, den = factored_text(box.variables, *(PolynomialFactors(3)(p) for p in (c.numerator, c.denominator)))
            num, den = num.replace("^", "**"), den.replace("^", "**")
            exact = sympy.Poly.from_dict(dict(c.numerator), *syms.values()).as_expr() / \
                sympy.Poly.from_dict(dict(c.denominator), *syms.values()).as_expr()
            assert sympy.cancel(sympy.parse_expr(f"({num})/({den})", syms) - exact) == 0
            # as many factors as sympy finds, each written once with its power
            _, pieces = sympy.factor_list(sympy.parse_expr(den, syms))
            shown = [p for p in top_level_factors(den) if not p.isdigit()]
            assert len(shown) == len(pieces), (den, pieces)


def top_level_factors(text):
    out, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch == "("
        depth -= ch == ")"
        if ch == "*" and depth == 0 and text[i - 1] != "*" and text[i + 1:i + 2] != "*":
            out.append(text[start:i])
            start = i + 1
    return out + [text[start:]]


# small nonzero polynomials in x, y: {exponents: coefficient}
small = st.dictionaries(st.tuples(st.integers(0, 2), st.integers(0, 2)), st.integers(-5, 5).filter(bool),
                        min_size=1, max_size=4)


@settings(max_examples=20, deadline=None)
@given(st.lists(st.tuples(small, st.integers(1, 3)), min_size=1, max_size=3), st.integers(-30, 30).filter(bool))
def test_factoring_a_product_gives_it_back(pieces, content):
    x, y = sympy.symbols("x y")
    product = sympy.Integer(content)
    for terms, k in pieces:
        product *= sympy.Poly.from_dict(terms, x, y).as_expr() ** k
    poly = sympy.Poly(sympy.expand(product), x, y)
    terms = tuple(sorted(((e, int(c)) for e, c in poly.as_dict().items()), key=lambda t: (sum(t[0]), [-v for v in t[0]])))
    num, den = factored_text(("x", "y"), PolynomialFactors(2)(terms), PolynomialFactors(2)((((0, 0), 1),)),
                             power="**")
    assert den == "1"
    assert sympy.expand(sympy.parse_expr(num, {"x": x, "y": y}) - product) == 0
    # the same factors with the same powers; sympy's order of them is not canonical
    assert sorted(map(str, sympy.factor_list(product)[1])) == sorted(
        map(str, sympy.factor_list(sympy.parse_expr(num, {"x": x, "y": y}, evaluate=True))[1]))


def test_sympy_text_and_objects_give_the_tables_values(box):
    want = values(box)
    f = sympy.Function("box")
    local = {"box": f, **{v: sympy.Symbol(v) for v in box.variables}}
    at = {local[v]: sympy.Rational(x.numerator, x.denominator) for v, x in POINT.items()}
    lines = to_sympy_text(box).splitlines()
    assert len(lines) == len(box.targets)
    exact = to_sympy(box)
    for line, t in zip(lines, box.targets):
        lhs, rhs = line.split(" = ")
        assert sympy.parse_expr(lhs, local) == f(*t)
        for expr in (sympy.parse_expr(rhs, local), exact[f(*t)]):
            got = sympy.expand(expr.subs(at))
            assert {m: Fraction(str(got.coeff(f(*m)))) for m in want[t]} == want[t]
            assert got == sum(sympy.Rational(v.numerator, v.denominator) * f(*m) for m, v in want[t].items())
    # the SymPy objects hold the expanded polynomials; the text the factored ones
    assert "(-6 + d)" in to_sympy_text(box) and "(-6 + d)" not in str(exact)


def test_json_keeps_the_exact_terms_and_names_its_head(box):
    doc = json.loads(to_json(box, head="J"))
    assert doc["head"] == "J" and doc["family"] == "box"
    for entry in doc["table"]:
        for c in entry["coefficients"]:
            assert RationalFunction.from_json(doc["variables"], c) == box.table[tuple(entry["target"])][
                tuple(c["master"])]


@pytest.mark.skipif(shutil.which("form") is None, reason="FORM is not installed (Debian package 'form')")
def test_form_includes_the_table_and_gives_its_values(box, tmp_path):
    write_table(box, str(tmp_path / "box.frm"))
    write_table(box, str(tmp_path / "other.frm"), head="J")   # a second table beside the first
    want = values(box)
    point = "".join(f"  id {v} = {x};\n" for v, x in POINT.items())
    locals_ = "".join(f"Local F{i} = box({','.join(map(str, t))}) + J({','.join(map(str, t))});\n"
                      for i, t in enumerate(box.targets))
    (tmp_path / "run.frm").write_text(
        f"#include box.frm\n#include other.frm\n{locals_}#call reducebox\n#call reduceJ\n.sort\n"
        f"Argument rat;\n{point}EndArgument;\nFormat nospaces;\nPrint +s;\n.end\n")
    proc = subprocess.run(["form", "-q", "run.frm"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    got = {}
    for name, body in re.findall(r"F(\d+)=\n(.*?);", proc.stdout, re.S):
        for head, args, n, d in re.findall(r"\+(box|J)\(([-\d,]+)\)\*rat\((-?\d+),(\d+)\)", body):
            got.setdefault(int(name), {})[head, tuple(map(int, args.split(",")))] = Fraction(int(n), int(d))
    for i, t in enumerate(box.targets):
        assert got[i] == {(h, m): v for m, v in want[t].items() for h in ("box", "J")}


def test_mathics_reads_the_rules_and_n_gives_numbers(box, tmp_path):
    pytest.importorskip("mathics", reason="Mathics3 (pip install Mathics3) is not installed")
    from mathics.core.load_builtin import import_and_load_builtins
    from mathics.session import MathicsSession

    import_and_load_builtins()
    session = MathicsSession()
    path = tmp_path / "box.m"
    write_table(box, str(path))
    want = values(box)
    point = "{" + ", ".join(f"{v} -> {x}" for v, x in POINT.items()) + "}"
    session.evaluate(f'rules = Get["{path}"]')
    for t in box.targets:
        masters = list(want[t])
        coefficients = ", ".join(f"Coefficient[box[{','.join(map(str, t))}] /. rules /. {point}, "
                                 f"box[{','.join(map(str, m))}]]" for m in masters)
        exact = str(session.evaluate(f"ToString[InputForm[{{{coefficients}}}]]").value)
        assert [Fraction(x.strip()) for x in exact.strip("{}").split(",")] == [want[t][m] for m in masters]
        # N[...] of the rules at the point: numbers times the masters, no complex unit anywhere
        numeric = str(session.evaluate(
            f"SetAttributes[box, NHoldAll]; ToString[InputForm[N[{{{coefficients}}}, 20]]]").value)
        floats = [float(re.sub(r"`[\d.]*", "", x).replace("*^", "e")) for x in numeric.strip("{}").split(",")]
        assert floats == pytest.approx([float(want[t][m]) for m in masters], rel=1e-15)
        assert "I" not in numeric and "Complex" not in numeric


def fake(name="box", variables=("s", "t")):
    return SimpleNamespace(family_name=name, variables=variables, masters=[(1,)], targets=[(2,)],
                           table={(2,): {(1,): RationalFunction(variables, {(0,) * len(variables): 1},
                                                                {(1,) + (0,) * (len(variables) - 1): 1}
                                                                if variables else {(): 2})}})


WRITERS = {"mathematica": to_mathematica, "form": to_form, "sympy": to_sympy_text, "json": to_json}


@pytest.mark.parametrize("fmt, name, variables, head, message", [
    ("mathematica", "I", ("s", "t"), None,
     "the family name 'I' as the integrals' head cannot be written in Mathematica output: I is a built-in symbol"),
    *[("mathematica", "box", ("s", v), None,
       f"variable {v!r} cannot be written in Mathematica output: {v} is a built-in symbol of Mathematica")
      for v in ("E", "N", "D", "Pi", "C", "O", "K", "I", "Gamma", "Re")],
    ("mathematica", "box", ("p_2", "t"), None, "variable 'p_2' cannot be written in Mathematica output: an underscore"),
    ("mathematica", "box", ("s", "t"), "N", "the integrals' head 'N' cannot be written in Mathematica output"),
    ("mathematica", "tth2l_b16", ("s", "t"), None,
     "the family name 'tth2l_b16' as the integrals' head cannot be written in Mathematica output: an underscore"),
    ("form", "box", ("p_2", "t"), None, "variable 'p_2' cannot be written in FORM output: an underscore marks FORM's"),
    ("form", "box", ("rat", "t"), None, "variable 'rat' cannot be written in FORM output: rat is the function"),
    ("form", "box", ("s", "t"), "rat", "the integrals' head 'rat' cannot be written in FORM output"),
    ("form", "b_x", ("s", "t"), None, "the family name 'b_x' as the integrals' head cannot be written in FORM"),
    ("form", "box", ("s", "t"), "t", "the integrals' head 't' is also a variable"),
    ("mathematica", "s", ("s", "t"), None, "the family name 's' as the integrals' head is also a variable"),
    ("sympy", "box", ("s", "t"), "lambda", "the integrals' head 'lambda' cannot be written in SymPy text output: "
                                           "a Python keyword"),
    ("sympy", "box", ("s", "t"), "my-box", "cannot be written in SymPy text output: not a Python identifier"),
    ("sympy", "box", ("s", "t"), "s", "is also a variable"),
])
def test_names_a_format_would_misread_are_refused(fmt, name, variables, head, message):
    with pytest.raises(OutputNameError) as e:
        WRITERS[fmt](fake(name, variables), head=head)
    assert message in str(e.value)


@pytest.mark.parametrize("fmt, name, variables, head", [
    ("mathematica", "box", ("s", "t"), None), ("mathematica", "I", ("m2", "Q"), "J"),
    ("mathematica", "", ("x1", "y"), None),          # a family without a name: head "fam"
    ("form", "one-loop box", ("x1", "y"), None),     # a title, not a name: head "fam"
    ("form", "box", ("E", "N"), None), ("form", "box", ("id", "sum"), "I"),   # FORM reads these as names
    ("sympy", "box", ("E", "N"), "I"), ("json", "my-box", ("p_2", "E"), "I[1]"),
])
def test_names_each_format_reads_as_they_are_accepted(fmt, name, variables, head):
    text = WRITERS[fmt](fake(name, variables), head=head)
    shown = head or (name if name.isidentifier() else "fam")
    assert shown in text and all(v in text for v in variables[:1])


def test_a_numeric_family_and_a_chosen_head(box):
    table = fake("box", ())
    assert to_mathematica(table) == "{\nbox[2] -> (1/2)*box[1]\n}\n"
    assert "  id fam(2) = rat(1, 2)*fam(1);" in to_form(table, head="fam") and "Symbols" not in to_form(table)
    assert to_mathematica(box, head="J", targets=[(1, 1, 1, 0)]).startswith("{\nJ[1,1,1,0] -> ")
    with pytest.raises(KeyError, match=r"\(9,9,9,9\) is not a target"):
        to_mathematica(box, targets=[(9, 9, 9, 9)])
    expanded = to_sympy_text(box, factored=False)
    assert "(-6 + d)" not in expanded and "box(2,1,1,1) = " in expanded
    texts = [c["text"] for e in json.loads(to_json(box, factored=False))["table"] for c in e["coefficients"]]
    assert texts == [c.text("^") for t in box.targets for c in box.table[t].values()]   # as RationalFunction writes it


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, timeout=300)


def test_the_command_refuses_bad_names_before_any_work_and_takes_a_head(tmp_path):
    src = tmp_path / "tad.json"
    src.write_text(json.dumps({"loops": 1, "externals": 0, "propagators": [[1]], "masses": ["E"],
                               "dimension": "d", "variables": ["E", "d"], "dots": 2, "numerators": 0,
                               "targets": [[2]]}))
    proc = run_cli("reconstruct", str(src), "-o", str(tmp_path / "t.m"), "-q")
    assert proc.returncode == 2 and "Traceback" not in proc.stderr
    assert "variable 'E' cannot be written in Mathematica output" in proc.stderr and "Family" not in proc.stdout
    proc = run_cli("reconstruct", str(src), "-o", str(tmp_path / "t.frm"), "-q", "--head", "J")
    assert proc.returncode == 0, proc.stderr
    assert "  id J(2) = rat(" in (tmp_path / "t.frm").read_text()
    proc = run_cli("reconstruct", str(src), "-o", str(tmp_path / "t.frm"), "-q", "--head", "d")
    assert proc.returncode == 2 and "the integrals' head 'd' is also a variable" in proc.stderr
    proc = run_cli("reconstruct", str(src), "-q", "--head", "J")
    assert proc.returncode == 2 and "--head J names the integrals in the file that -o writes" in proc.stderr


def test_flint_and_sympy_factor_alike(box):
    # the two factorisation back ends (python-flint, sympy where it is missing) give the same normal form
    from tarnwick_family.polynomial_factors import _flint_factor, _sympy_factor
    by_flint, by_sympy = _flint_factor(3), _sympy_factor(3)
    polys = {p for t in box.targets for c in box.table[t].values() for p in (c.numerator, c.denominator)
             if len(p) > 1}
    assert len(polys) >= 10
    for p in polys:
        assert by_flint(p) == by_sympy(p), p
