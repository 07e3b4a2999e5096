"""Analytic reduction tables against results no code here produced: the
massless one-loop bubble from its Gamma-function formula, the massive
tadpole's recurrence, and a one-mass bubble solved by sympy over the field
of rational functions from IBP relations derived by hand; the exporters
read back by sympy and by the JSON reader."""

import json

import pytest
import sympy

from tarnwick_family import Family, reconstruct_family, reduce_family
from tarnwick_reconstruct import RationalFunction

s, d, m2 = sympy.symbols("s d m2")


def as_sympy(f: RationalFunction):
    return sympy.parse_expr(f.text("**"), {str(v): sympy.Symbol(str(v)) for v in f.variables})


def same(f: RationalFunction, expected) -> bool:
    return sympy.cancel(as_sympy(f) - expected) == 0


def test_massless_bubble_against_the_gamma_function_formula():
    # I(a,b) = int d^dk / ((k^2)^a ((k-p)^2)^b) = i pi^(d/2) (-1)^(a+b) (-s)^(d/2-a-b) G(a,b),
    # G(a,b) = Gamma(a+b-d/2) Gamma(d/2-a) Gamma(d/2-b) / (Gamma(a) Gamma(b) Gamma(d-a-b)),
    # so I(a,b) / I(1,1) = s^(2-a-b) G(a,b) / G(1,1).
    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, -1]], masses=[0, 0], products=[["s"]],
                    dimension="d", variables=["s", "d"], name="bubble")
    targets = [(a, b) for a in range(1, 4) for b in range(1, 4)]
    table = reconstruct_family(bubble, dots=4, numerators=0, targets=targets)
    assert table.masters == [(1, 1)]

    def G(a, b):
        h = d / 2
        return (sympy.gamma(a + b - h) * sympy.gamma(h - a) * sympy.gamma(h - b)
                / (sympy.gamma(a) * sympy.gamma(b) * sympy.gamma(d - a - b)))
    for a, b in targets:
        expected = sympy.gammasimp(s ** (2 - a - b) * G(a, b) / G(1, 1))
        assert same(table.expression((a, b))[(1, 1)], expected), (a, b)


def test_massive_tadpole_recurrence():
    # I(a+1) = (d - 2a) / (2 a m2) I(a) for int d^dk / (k^2 - m2)^a.
    tadpole = Family(loops=1, externals=0, propagators=[[1]], masses=["m2"], dimension="d",
                     variables=["m2", "d"], name="tadpole")
    table = reconstruct_family(tadpole, dots=6, numerators=0, targets=[(a,) for a in range(1, 8)])
    assert table.masters == [(1,)]
    expected = sympy.Integer(1)
    for a in range(1, 8):
        assert same(table.expression((a,))[(1,)], expected), a
        expected = expected * (d - 2 * a) / (2 * a * m2)


def sympy_one_mass_bubble(M, targets, masters):
    """IBP relations of int 1/((k^2 - M)^a ((k-p)^2)^b), p^2 = s, derived by
    hand, solved by row reduction over QQ(s, d); I(a, b) = 0 for a <= 0
    (scaleless)."""
    def rel_k(a, b):   # d/dk . k
        return {(a, b): d - 2 * a - b, (a + 1, b): -2 * a * M, (a - 1, b + 1): -b, (a, b + 1): -b * (M - s)}

    def rel_p(a, b):   # d/dk . p
        return {(a, b): -a + b, (a + 1, b): -a * (M + s), (a + 1, b - 1): a, (a - 1, b + 1): -b,
                (a, b + 1): -b * (M - s)}
    rows = []
    for a in range(1, 4):
        for b in range(-1, 4):
            for rel in (rel_k(a, b), rel_p(a, b)):
                row = {}
                for key, c in rel.items():
                    if key[0] > 0:
                        row[key] = row.get(key, 0) + c
                rows.append(row)
    integrals = sorted({k for r in rows for k in r},
                       key=lambda e: (-(e[0] > 0) - (e[1] > 0), -sum(max(x, 0) for x in e), -max(-e[1], 0), e))
    integrals = [i for i in integrals if i not in masters] + list(masters)
    K = sympy.polys.domains.QQ.frac_field(s, d)
    from sympy.polys.matrices import DomainMatrix
    A = DomainMatrix([[K.convert(sympy.sympify(r.get(i, 0))) for i in integrals] for r in rows],
                     (len(rows), len(integrals)), K)
    R, pivots = A.rref()
    out = {}
    for row, col in enumerate(pivots):
        target = integrals[col]
        if target in targets:
            out[target] = {m: -K.to_sympy(R[row, integrals.index(m)].element) for m in masters}
            assert all(integrals[c] in masters for c in range(len(integrals))
                       if c != col and R[row, c].element != 0)
    return out


def test_one_mass_bubble_against_sympy_row_reduction():
    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, -1]], masses=[3, 0], products=[["s"]],
                    dimension="d", variables=["s", "d"], name="one-mass bubble")
    targets = [(2, 1), (1, 2), (2, 2), (3, 1), (2, 0), (1, 3)]
    table = reconstruct_family(bubble, dots=3, numerators=1, targets=targets)
    assert sorted(table.masters) == [(1, 0), (1, 1)]
    reference = sympy_one_mass_bubble(3, set(targets), table.masters)
    for t in targets:
        got = table.expression(t)
        for m in table.masters:
            want = reference[t][m]
            if want == 0:
                assert m not in got
            else:
                assert same(got[m], want), (t, m)


BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0, 0, 0, 0], products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
             dimension="d", variables=["s", "t", "d"], name="box")


@pytest.fixture(scope="module")
def box_table():
    return reconstruct_family(BOX, dots=2, numerators=1, targets=[(2, 1, 1, 1), (1, 1, 1, 0), (1, 2, 1, 2)])


def test_the_table_agrees_with_numeric_reductions_at_points(box_table):
    for point in ({"s": 3, "t": 5, "d": "37/7"}, {"s": "-11/2", "t": 13, "d": 7}):
        numeric = reduce_family(BOX.at(point), dots=2, numerators=1, targets=box_table.targets)
        P = 1000003
        for t in box_table.targets:
            got = {m: f(*(sympy.Rational(str(point[v])) for v in ("s", "t", "d")))
                   for m, f in box_table.expression(t).items()}
            want = numeric.expression(t)
            assert {m: int(v.numerator) * pow(int(v.denominator), -1, P) % P for m, v in got.items()} == want


def test_exporters_read_back(box_table, tmp_path):
    box = sympy.Function("box")
    syms = {"s": sympy.Symbol("s"), "t": sympy.Symbol("t"), "d": d, "box": box}
    for line in box_table.to_sympy_text().splitlines():
        lhs, rhs = line.split(" = ")
        assert lhs.startswith("box(")
        target = tuple(int(x) for x in lhs[4:-1].split(","))
        expr = sympy.parse_expr(rhs, syms)
        want = sum(as_sympy(c) * box(*m) for m, c in box_table.expression(target).items())
        assert sympy.simplify(expr - want) == 0
    doc = json.loads(box_table.to_json())
    assert doc["variables"] == ["s", "t", "d"] and doc["masters"] == [list(m) for m in box_table.masters]
    assert doc["head"] == "box"
    for entry in doc["table"]:
        for c in entry["coefficients"]:
            f = RationalFunction.from_json(doc["variables"], c)
            assert f == box_table.expression(tuple(entry["target"]))[tuple(c["master"])]
    mma = box_table.to_mathematica()
    assert mma.startswith("{\nbox[2,1,1,1] -> (") and "*box[1,1,1,1]" in mma and "**" not in mma
    assert "I[" not in mma
    form = box_table.to_form()
    assert "\nSymbols s, t, d;\nCFunctions box, rat;\nPolyRatFun rat;\n" in form
    assert "  id box(2,1,1,1) = rat(" in form and form.rstrip().endswith("#endprocedure")
    for name, start in (("t.m", "{"), ("t.frm", "*"), ("t.txt", "box("), ("t.json", "{")):
        box_table.write(str(tmp_path / name))
        assert (tmp_path / name).read_text().startswith(start)
    with pytest.raises(ValueError, match="unknown table format '.xlsx'"):
        box_table.write(str(tmp_path / "t.xlsx"))
    assert not (tmp_path / "t.xlsx").exists()


def test_numeric_families_give_rational_numbers():
    num = BOX.at({"s": 3, "t": 5, "d": "37/7"})
    table = reconstruct_family(num, dots=1, numerators=0, targets=[(2, 1, 1, 1)])
    numeric = reduce_family(num, dots=1, numerators=0, targets=[(2, 1, 1, 1)]).expression((2, 1, 1, 1))
    got = {m: f(()) for m, f in table.expression((2, 1, 1, 1)).items()}
    assert all(f.variables == () for f in table.expression((2, 1, 1, 1)).values())
    assert {m: v.numerator * pow(v.denominator, -1, 1000003) % 1000003 for m, v in got.items()} == numeric


def run_cli(*args):
    import subprocess
    import sys
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, timeout=300)


def test_the_command_reconstructs_the_shipped_box_by_default(tmp_path):
    proc = run_cli()
    assert proc.returncode == 0, proc.stderr
    assert "Family one-loop box: 1 loop, 3 external momenta, 4 propagators; variables: s, t, d" in proc.stdout
    assert "master integrals (3): I(1,1,1,1) I(0,1,0,1) I(1,0,1,0)" in proc.stdout
    # I(2,1,1,1) = (5 - d)/s I(1,1,1,1) + ...: by the IBP relation of the top sector
    assert "  I(2,1,1,1) = ((5 - d)/(s))*I(1,1,1,1) + " in proc.stdout


def test_the_command_writes_each_format_and_refuses_bad_outputs(tmp_path):
    src = tmp_path / "tad.json"
    src.write_text(json.dumps({"loops": 1, "externals": 0, "propagators": [[1]], "masses": ["m2"],
                               "dimension": "d", "variables": ["m2", "d"], "dots": 3, "numerators": 0,
                               "targets": [[2], [3]]}))
    out = tmp_path / "table.m"
    proc = run_cli("reconstruct", str(src), "-o", str(out), "-q")
    assert proc.returncode == 0, proc.stderr
    # the family's name (the file's) as the head, denominators and numerators factored
    assert out.read_text() == "{\ntad[2] -> ((-2 + d)/(2*m2))*tad[1],\ntad[3] -> ((-4 + d)*(-2 + d)/(8*m2^2))*tad[1]\n}\n"
    for name, fault in (("table.xls", "unknown table format '.xls'"), ("no/such/dir.json", "directory")):
        proc = run_cli("reconstruct", str(src), "-o", str(tmp_path / name), "-q")
        assert proc.returncode == 2 and fault in proc.stderr and "Traceback" not in proc.stderr
        assert "Family" not in proc.stdout   # refused before any work
    proc = run_cli("reconstruct", str(tmp_path / "tad.json"), "-q", "--max-degree", "0")
    assert proc.returncode == 2
    assert ("the coefficients of I(3) on I(1): no rational function of total degree up to 0 fits them"
            in proc.stderr), proc.stderr
    src.write_text(json.dumps({"loops": 1, "externals": 0, "propagators": [[1]], "masses": ["m2 +"],
                               "dimension": "d", "variables": ["m2", "d"]}))
    proc = run_cli("reconstruct", str(src), "-q")
    assert proc.returncode == 2 and "masses[0]" in proc.stderr


def test_dimensional_restoration_matches_the_full_reconstruction(box_table):
    from tarnwick_family.analytic import _kinematic_scaling
    assert _kinematic_scaling(BOX) == ["s", "t"]
    full = reconstruct_family(BOX, dots=2, numerators=1, targets=box_table.targets, scaling=False)
    assert full.table == box_table.table
    assert full.stats.variables == 3 and box_table.stats.variables == 2
    # no scale: a numeric mass, or a dimension that depends on a kinematic variable
    for masses, dimension in (([0, 0, 0, 1], "d"), ([0, 0, 0, 0], "4 - s")):
        fam = Family(loops=1, externals=3, propagators=BOX.propagators, masses=masses, products=BOX.products,
                     dimension=dimension, variables=["s", "t", "d"])
        assert _kinematic_scaling(fam) is None
