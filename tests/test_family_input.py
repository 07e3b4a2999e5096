"""Strict family input: every bad family file and every bad Family(...) argument
is an error naming where it sits and the fault, with nothing written and no
traceback; the reduction table says which entries are complete."""

import json
import os
import subprocess
import sys
from fractions import Fraction

import pytest

from tarnwick_family import Family, FamilyError, reduce_family
from tarnwick_family.validation import seed_count

import tarnwick

SUNRISE = {
    "name": "sunrise",
    "loops": 2,
    "externals": 1,
    "propagators": [[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
    "masses": [3, 5, 7, 0, 0],
    "products": [[19]],
    "dimension": "37/7",
    "top": [1, 1, 1, 0, 0],
    "dots": 1,
    "numerators": 1,
    "targets": [[2, 1, 1, 0, 0]],
}
TRIANGLE = {
    "loops": 1,
    "externals": 2,
    "propagators": [[1, 0, 0], [1, 1, 0], [1, 1, 1]],
    "masses": [0, 0, 0],
    "products": [[0, 7], [7, 0]],
    "dimension": 5,
}


def without(d, key):
    return {k: v for k, v in d.items() if k != key}


def run_cli(*args, **kw):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True,
                          timeout=120, **kw)


# (family file content, the key named in the message, the fault's wording)
BAD_FILES = [
    (without(SUNRISE, "dimension"), "'dimension'", "missing key"),
    (without(SUNRISE, "masses"), "'masses'", "missing key"),
    (without(SUNRISE, "externals"), "'externals'", "missing key"),
    ({**SUNRISE, "dot": 1}, "'dot'", "did you mean 'dots'"),
    ({**TRIANGLE, "products": [[2, 7], [8, 13]]}, "key products", "not symmetric"),
    ({**SUNRISE, "dots": 1.5}, "key dots", "expected an integer, got 1.5"),
    ({**SUNRISE, "dots": True}, "key dots", "expected an integer"),
    ({**SUNRISE, "dots": -1}, "key dots", "at least 0"),
    ({**SUNRISE, "propagators": [[1, 0, 0], [0, 1.5, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]]},
     "key propagators[1][1]", "expected an integer"),
    ({**SUNRISE, "propagators": [[1, 0, 0], [0, 1], [1, 1, 1], [1, 0, 1], [0, 1, 1]]},
     "key propagators[1]", "needs 3 items"),
    ({**SUNRISE, "top": [2, 1, 1, 0, 0]}, "key top[0]", "at most 1"),
    ({**SUNRISE, "top": [0, 0, 0, 0, 0]}, "key top", "at least one 1"),
    ({**SUNRISE, "top": [1, 1, 1]}, "key top", "needs 5 items"),
    ({**SUNRISE, "dimension": "1/0"}, "key dimension", "zero denominator"),
    ({**SUNRISE, "masses": ["2/0", 0, 0, 0, 0]}, "key masses[0]", "zero denominator"),
    ({**SUNRISE, "masses": ["1/1000003", 0, 0, 0, 0]}, "key masses[0]", "no value modulo 1000003"),
    ({**SUNRISE, "dimension": "four"}, "key dimension", "unknown variable 'four'"),
    ({**SUNRISE, "dimension": "1.5"}, "key dimension", "unexpected '.'"),
    ({**SUNRISE, "variables": ["s", "s"]}, "key variables[1]", "appears twice"),
    ({**SUNRISE, "variables": ["s"], "dimension": "4 - 2*eps"}, "key dimension", "unknown variable 'eps'"),
    ({**SUNRISE, "variables": ["eps"], "dimension": "4 - 2 eps"}, "key dimension", "missing operator"),
    ({**SUNRISE, "dimension": 4.5}, "key dimension", "(float)"),
    ({**SUNRISE, "dots": "two"}, "key dots", "expected an integer, got 'two'"),
    ({**SUNRISE, "masses": [1.5, 0, 0, 0, 0]}, "key masses[0]", "(float)"),
    ({**SUNRISE, "masses": [1, 0, 0]}, "key masses", "needs 5 items"),
    ({**SUNRISE, "externals": -1}, "key externals", "at least 0"),
    ({**SUNRISE, "loops": 0}, "key loops", "at least 1"),
    ({**SUNRISE, "products": [[19, 1]]}, "key products[0]", "needs 1 item"),
    (without(SUNRISE, "products"), "key products", "missing"),
    ({**SUNRISE, "dots": 1000}, "dots and numerators", "estimated"),
    ({**SUNRISE, "dots": 100000000000}, "dots and numerators", "estimated"),
    ({**SUNRISE, "targets": "all"}, "key targets", "expected a list of exponent lists"),
    ({**SUNRISE, "targets": [[1, 1, 1]]}, "key targets[0]", "needs 5 items"),
    ({**SUNRISE, "targets": [[1, 1, 1, 0, 0.5]]}, "key targets[0][4]", "expected an integer"),
    ({**SUNRISE, "name": 3}, "key name", "expected a string"),
    ({**SUNRISE, "propagators": [[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1]]}, "key propagators",
     "2 loops and 1 external momentum needs 5 propagators"),
    ({**TRIANGLE, "propagators": [[1, 0, 0], [2, 0, 0], [1, 1, 1]]}, "", "do not span"),
    ([1, 2], "", "table of settings"),
]


@pytest.mark.parametrize("content, key, fault", BAD_FILES, ids=[f"{i}-{c[2][:20]}" for i, c in enumerate(BAD_FILES)])
def test_bad_family_files_exit_2_naming_file_key_and_fault(tmp_path, content, key, fault):
    src = tmp_path / "fam.json"
    src.write_text(json.dumps(content))
    out = tmp_path / "table.json"
    proc = run_cli("family", str(src), "-o", str(out), "-q")
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert "Traceback" not in proc.stderr
    line = proc.stderr.strip()
    assert len(line.splitlines()) == 1, line
    assert str(src) in line and key in line and fault in line, line
    assert not out.exists() and sorted(os.listdir(tmp_path)) == ["fam.json"]


def test_toml_file_is_checked_the_same_way(tmp_path):
    src = tmp_path / "fam.toml"
    src.write_text('loops = 1\nexternals = 0\npropagators = [[1]]\nmasses = [3]\ndimension = "1/0"\n')
    proc = run_cli("family", str(src), "-q")
    assert proc.returncode == 2 and f"{src}: key dimension: '1/0' has a zero denominator" in proc.stderr


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(loops=1, externals=0, propagators=[[1]], masses=[3], dimension=1.5), TypeError, "Family: argument dimension"),
        (dict(loops=1.0, externals=0, propagators=[[1]], masses=[3], dimension=4), TypeError, "argument loops"),
        (dict(loops=1, externals=0, propagators=[[1]], masses="3", dimension=4), TypeError, "argument masses"),
        (dict(loops=1, externals=2, propagators=TRIANGLE["propagators"], masses=[0, 0, 0],
              products=[[0, 1], [2, 0]], dimension=4), ValueError, "argument products: not symmetric"),
        (dict(loops=1, externals=0, propagators=[[1]], masses=["1/0"], dimension=4), ValueError,
         "argument masses[0]: '1/0' has a zero denominator"),
        (dict(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[0, 0], dimension=4), ValueError,
         "argument products: missing"),
        (dict(loops=1, externals=0, propagators=[[1]], masses=[0], products=[[1]], dimension=4), ValueError,
         "no scalar products"),
    ],
)
def test_family_arguments_are_checked(kwargs, error, message):
    with pytest.raises(error, match=message.replace("[", r"\[").replace("]", r"\]")):
        Family(**kwargs)


def test_reduce_family_arguments_are_checked():
    fam = Family(loops=1, externals=0, propagators=[[1]], masses=[3], dimension=Fraction(37, 7))
    for kwargs, message in [
        (dict(dots=1.5), "argument dots: expected an integer"),
        (dict(dots=10**12), "estimated"),
        (dict(targets=[(1, 2)]), r"argument targets\[0\]: needs 1 item"),
        (dict(targets="all"), "argument targets: expected a list"),
        (dict(top=[2]), r"argument top\[0\]"),
    ]:
        with pytest.raises(FamilyError, match=message):
            reduce_family(fam, **kwargs)


@pytest.mark.parametrize("top, dots, numerators", [([1, 1, 1, 0, 0], 2, 2), ([1, 0, 1, 1, 1], 0, 3), ([1] * 4, 3, 0)])
def test_seed_count_is_exact_without_making_seeds(top, dots, numerators):
    assert seed_count(top, dots, numerators) == len(tarnwick.seed_integrals(top, dots, numerators))


def test_table_entries_say_whether_they_are_complete_and_edge_masters_are_reported(tmp_path):
    src = tmp_path / "sunrise.json"
    src.write_text(json.dumps({**SUNRISE, "dots": 2, "numerators": 2}))
    out = tmp_path / "table.json"
    proc = run_cli("family", str(src), "-o", str(out), "-q")
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(out.read_text())
    masters = {tuple(m) for m in doc["masters"]}
    for entry in doc["table"]:
        through = {tuple(m) for m, _ in entry["expression"]}
        assert entry["complete"] == through.issubset(masters), entry
    assert any(not e["complete"] for e in doc["table"])
    # a master with as many numerator powers as the seeds allow is only a candidate
    edge = {tuple(m) for m in doc["edge_masters"]}
    assert edge and edge <= masters and all(-sum(x for x in m if x < 0) >= 2 for m in edge)
    assert "widen numerators" in doc["master_advice"] and "warning:" in proc.stdout
    # raising the limit takes the candidate off the edge
    wider = reduce_family(Family(**{k: v for k, v in SUNRISE.items() if k in
                                    ("loops", "externals", "propagators", "masses", "products", "dimension")}),
                          top=SUNRISE["top"], dots=2, numerators=3)
    assert not (edge & set(wider.edge_masters))


def test_summary_counts_and_labels(tmp_path):
    # a coefficient that is 0 in the field is no term, so integral 4 is no master
    src = tmp_path / "z.eqs"
    src.write_text("4:1000003 9:1\n")
    proc = run_cli(str(src))
    assert proc.returncode == 0 and "master integrals: 0" in proc.stdout and "integrals:        1" in proc.stdout
    # the back-substitution count is the number of rows returned
    proc = run_cli("--example")
    rows = tarnwick.reduce_ibps(__import__("tarnwick_cli.eqfile").eqfile.read_equations(
        os.path.join(os.path.dirname(__import__("tarnwick_cli").__file__), "data", "bubble.eqs")), False)
    assert f"Back substitution on {len(rows)} rows..." in proc.stdout
    fam = tmp_path / "tri.json"
    fam.write_text(json.dumps({**TRIANGLE, "loops": 1}))
    proc = run_cli("family", str(fam), "-q")
    assert "1 loop, 2 external momenta," in proc.stdout, proc.stdout


def test_output_paths_are_checked_before_the_work(tmp_path):
    src = tmp_path / "ok.eqs"
    src.write_text("1:1 2:1\n")
    for target, message in [(tmp_path, "is a directory"), (tmp_path / "missing" / "x.eqs", "no such directory")]:
        for args in ([str(src)], ["family"]):
            proc = run_cli(*args, "-o", str(target), "-q")
            assert proc.returncode == 2 and message in proc.stderr, proc.stderr
            assert "Solving" not in proc.stdout and "Family" not in proc.stdout
    proc = run_cli("--example", "extra.eqs")
    assert proc.returncode == 2 and "takes no file" in proc.stderr


def test_output_files_get_ordinary_permissions(tmp_path):
    src = tmp_path / "ok.eqs"
    src.write_text("1:1 2:1\n")
    new = tmp_path / "new.eqs"
    proc = subprocess.run(f"umask 027 && {sys.executable} -m tarnwick_cli {src} -o {new} -q", shell=True,
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert new.stat().st_mode & 0o777 == 0o640
    old = tmp_path / "old.eqs"
    old.write_text("")
    os.chmod(old, 0o644)
    assert run_cli(str(src), "-o", str(old), "-q").returncode == 0
    assert old.stat().st_mode & 0o777 == 0o644 and old.read_text() == "1:1 2:1\n"


def test_type_checker_finds_the_stubs(tmp_path):
    pytest.importorskip("mypy")
    code = tmp_path / "use.py"
    code.write_text(
        "import tarnwick\nfrom tarnwick_family import Family, reduce_family\n"
        "rows = tarnwick.reduce_ibps([{1: 1}], False)\n"
        "reveal_type(rows)\n"
        "x: str = tarnwick.solve_ibps([{1: 1}], False)\n"
        "from tarnwick_reconstruct import reconstruct\n"
        "fs = reconstruct(lambda points, prime: points, 1, primes=tarnwick.WORD_PRIMES[:4])\n"
        "reveal_type(fs)\n"
    )
    proc = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "c"), str(code)],
                          capture_output=True, text=True, timeout=300)
    out = proc.stdout
    assert "missing library stubs" not in out and "Cannot find implementation" not in out, out
    assert "Revealed type is" in out and "list[tuple[" in out and "dict[" in out, out
    assert "Incompatible types in assignment" in out, out
    assert "list[tarnwick_reconstruct.rational_function.RationalFunction]" in out, out
    assert out.count("error:") == 1, out   # the deliberate one
