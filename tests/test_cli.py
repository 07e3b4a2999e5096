"""The tarnwick command: the shipped example, files, output and errors."""

import gzip
import os
import subprocess
import sys

import pytest

import tarnwick as t
from tarnwick_cli.eqfile import read_equations


def run(*args, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, cwd=cwd, timeout=120
    )


def test_example_solves_to_the_three_bubble_masters():
    proc = run("--example", "-q")
    assert proc.returncode == 0, proc.stderr
    assert "equations:        110" in proc.stdout
    # the bubble and the two tadpoles
    assert "master integrals: 3:" in proc.stdout


def test_file_with_output_round_trips(tmp_path):
    src = tmp_path / "sys.eqs"
    src.write_text("# a comment\n1:1 2:1\n\n2:1 3:-1\n1:2 3:1000004\n")
    out = tmp_path / "rows.eqs.gz"
    proc = run(str(src), "-o", str(out))
    assert proc.returncode == 0, proc.stderr
    assert "Back substitution on 3 rows..." in proc.stdout
    eqs = read_equations(str(src))
    assert eqs == [{1: 1, 2: 1}, {2: 1, 3: 1000002}, {1: 2, 3: 1}]
    rows = [eq for _, eq in t.solve_ibps(eqs, False)]
    with gzip.open(out, "rt") as f:
        assert f.read() == "".join(" ".join(f"{k}:{v}" for k, v in r.items()) + "\n" for r in rows)
    assert read_equations(str(out)) == rows
    assert "master integrals: 0" in proc.stdout


@pytest.mark.parametrize(
    "content, message",
    [
        ("1:1 2\n", "line 1: expected index:coefficient, got '2'"),
        ("1:1\n2:x\n", "line 2: '2:x' is not a pair of integers"),
        ("2147483648:1\n", "line 1: index 2147483648 is outside the 32-bit signed range"),
        ("1:1 1:2\n", "line 1: index 1 appears twice"),
        (b"\xff\xfe\x00garbage", "not a text file"),
    ],
)
def test_malformed_files_are_rejected_with_line_and_fault(tmp_path, content, message):
    src = tmp_path / "bad.eqs"
    if isinstance(content, bytes):
        src.write_bytes(content)
    else:
        src.write_text(content)
    out = tmp_path / "out.eqs"
    proc = run(str(src), "-o", str(out))
    assert proc.returncode == 2
    assert message in proc.stderr
    assert str(src) in proc.stderr
    assert not out.exists()


def test_missing_file_directory_and_unwritable_output(tmp_path):
    proc = run(str(tmp_path / "nope.eqs"))
    assert proc.returncode == 2 and "no such file" in proc.stderr
    proc = run(str(tmp_path))
    assert proc.returncode == 2 and "is a directory" in proc.stderr
    src = tmp_path / "ok.eqs"
    src.write_text("1:1\n")
    target = tmp_path / "missing-dir" / "out.eqs"
    proc = run(str(src), "-o", str(target))
    assert proc.returncode == 2 and "cannot be written" in proc.stderr
    assert not target.exists()
    assert os.listdir(tmp_path) == ["ok.eqs"]


def test_bad_gzip_is_rejected(tmp_path):
    src = tmp_path / "bad.eqs.gz"
    src.write_bytes(b"not gzip at all")
    proc = run(str(src))
    assert proc.returncode == 2 and "cannot be read" in proc.stderr
