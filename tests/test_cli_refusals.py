"""The command line refuses what it cannot do, before any work, in one line
naming what and where: outputs and checkpoints that are no regular file (or
cannot be made where asked), an unreachable scheduler, absurd thread counts.
Nothing is left behind and no device node is replaced."""

import os
import subprocess
import sys
import time

import pytest

BOX = """
name = "box"
loops = 1
externals = 3
variables = ["s", "t", "d"]
propagators = [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]]
masses = [0, 0, 0, 0]
products = [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]]
dimension = "d"
dots = 2
numerators = 0
targets = [[3, 1, 1, 1]]
"""


def _device_state(path):
    """What `path` is, link and target, so that a test can see it unchanged."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return os.path.islink(path), st.st_mode, st.st_rdev


# (command and arguments; {dir} and {family} are filled in), what the line must name
CASES = [
    (["reconstruct", "{family}", "-o", "/proc/x.m"], "/proc/x.m: cannot be written"),
    (["reconstruct", "{family}", "--checkpoint", "/dev/null"], "/dev/null: cannot be written: not a regular file"),
    (["reconstruct", "{family}", "--checkpoint", "/proc/x.checkpoint"], "/proc/x.checkpoint: cannot be written"),
    (["reconstruct", "{family}", "-o", "/dev/stdout"], "/dev/stdout: cannot be written"),
    (["reconstruct", "{family}", "-o", "/dev/fd/1"], "/dev/fd/1: cannot be written"),
    (["reconstruct", "{family}", "--checkpoint", "{dir}"], "{dir}: cannot be written: is a directory"),
    (["reconstruct", "{family}", "-o", "{dir}"], "{dir}: cannot be written: is a directory"),
    (["reconstruct", "{family}", "--threads", "99999999999"], "--threads must be 0 (all cores) or more, at most 1024"),
    (["reconstruct", "{family}", "--threads", "-1"], "--threads must be 0 (all cores) or more, at most 1024"),
    (["reconstruct", "{family}", "--workers", "99999999999"], "--workers must be 1 or more, at most 1024"),
    (["reconstruct", "{family}", "--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "0"],
     "--connect-timeout must be"),
    (["reconstruct", "{family}", "-o", "{dir}/t.m", "--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "1"],
     "cannot reach the Dask scheduler at tcp://127.0.0.1:1 within 1 s"),
    (["family", "{family}", "-o", "/dev/stdout"], "/dev/stdout: cannot be written"),
    (["{dir}/eqs.txt", "-o", "/dev/null"], "/dev/null: cannot be written: not a regular file"),
]


@pytest.mark.parametrize("args, message", CASES)
def test_each_refusal_is_one_line_naming_what_and_where(tmp_path, args, message):
    family = tmp_path / "box.toml"
    family.write_text(BOX)
    (tmp_path / "eqs.txt").write_text("1:1 2:3\n")
    fill = {"dir": str(tmp_path), "family": str(family)}
    before = {p: _device_state(p) for p in ("/dev/null", "/dev/stdout", "/dev/fd/1")}
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-m", "tarnwick_cli", *(a.format(**fill) for a in args)],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 2, done.stdout + done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("tarnwick: error: "), done.stderr
    assert message.format(**fill) in lines[0]
    assert "Traceback" not in done.stdout + done.stderr
    assert time.monotonic() - start < 30
    # nothing left behind, no device replaced
    assert sorted(p.name for p in tmp_path.iterdir()) == ["box.toml", "eqs.txt"]
    assert {p: _device_state(p) for p in before} == before
