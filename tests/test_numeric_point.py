"""`tarnwick family FILE --at s=13,t=17/3,d=37/7`: a family with variables
reduced at a point given on the command line, the same as the family
written with those numbers."""

import json
import subprocess
import sys
from fractions import Fraction

import pytest

from tarnwick_family import FamilyError
from tarnwick_family.numeric_point import parse_point

BOX = {"name": "box", "loops": 1, "externals": 3,
       "propagators": [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], "masses": [0, 0, 0, 0],
       "products": [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
       "dimension": "d", "variables": ["s", "t", "d"], "dots": 1, "numerators": 1,
       "targets": [[2, 1, 1, 1], [1, 1, 1, 0]]}


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, timeout=300)


def test_the_point_on_the_command_line_reduces_like_the_numbers_in_the_file(tmp_path):
    src = tmp_path / "box.json"
    src.write_text(json.dumps(BOX))
    s, t, d = Fraction(13), Fraction(17, 3), Fraction(37, 7)
    fixed = {**BOX, "variables": [], "dimension": "37/7",
             "products": [[0, str(s / 2), str(-(s + t) / 2)], [str(s / 2), 0, str(t / 2)],
                          [str(-(s + t) / 2), str(t / 2), 0]]}
    (tmp_path / "fixed.json").write_text(json.dumps(fixed))
    proc = run_cli("family", str(src), "--at", "s=13, t=17/3,d=37/7", "-q", "-o", str(tmp_path / "at.json"))
    assert proc.returncode == 0, proc.stderr
    assert "; at s = 13, t = 17/3, d = 37/7" in proc.stdout
    want = run_cli("family", str(tmp_path / "fixed.json"), "-q", "-o", str(tmp_path / "want.json"))
    assert want.returncode == 0, want.stderr
    got, expected = (json.loads((tmp_path / n).read_text()) for n in ("at.json", "want.json"))
    assert got.pop("point") == {"s": "13", "t": "17/3", "d": "37/7"}
    assert got == expected and got["table"]
    assert proc.stdout.splitlines()[2:-1] == want.stdout.splitlines()[2:-1]   # masters and targets alike
    # without --at the command says what to give
    proc = run_cli("family", str(src), "-q")
    assert proc.returncode == 2 and "give their values with --at s=...,t=...,d=..." in proc.stderr
    proc = run_cli("family", str(src), "-q", "--at", "s=1,t=2")
    assert proc.returncode == 2 and "--at: no value for 'd'" in proc.stderr and "Traceback" not in proc.stderr
    proc = run_cli("family", str(src), "-q", "--at", "s=1/1000003,t=2,d=3")
    assert proc.returncode == 2 and "has no value modulo 1000003" in proc.stderr


@pytest.mark.parametrize("text, variables, message", [
    ("s=13,t=17/3", ("s", "t", "d"), "--at: no value for 'd' (the family's variables: s, t, d)"),
    ("s=1,u=2,t=3,d=4", ("s", "t", "d"), "--at: unknown variable 'u' (the family's variables: s, t, d)"),
    ("s=1,s=2,t=3,d=4", ("s", "t", "d"), "--at: 's' is given twice"),
    ("s=1.5,t=1,d=1", ("s", "t", "d"), "--at: s: '1.5' is not an integer or an exact fraction p/q"),
    ("s=1/0,t=1,d=1", ("s", "t", "d"), "--at: s: '1/0' has a zero denominator"),
    ("s=(1+2),t=1,d=1", ("s", "t", "d"), "--at: s: '(1+2)' is not an integer"),
    ("s13", ("s", "t", "d"), "--at: 's13' is not NAME=VALUE"),
    ("s=1,,t=2", ("s", "t"), "--at: '' is not NAME=VALUE"),
    ("s=", ("s",), "--at: 's=' is not NAME=VALUE"),
    ("s=1", (), "--at: the family has no variables"),
])
def test_bad_points_are_refused_naming_the_fault(text, variables, message):
    with pytest.raises(FamilyError) as e:
        parse_point(text, variables)
    assert message in str(e.value)


def test_points_are_exact():
    assert parse_point(" s = -13 ,t=17/3,d=+37/7", ("s", "t", "d")) == {
        "s": Fraction(-13), "t": Fraction(17, 3), "d": Fraction(37, 7)}
