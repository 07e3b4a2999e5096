"""Ctrl-C during long C++ work: the command exits 130 with one line and writes
nothing; a Python caller gets KeyboardInterrupt, promptly, in generation and in
the solve."""

import json
import signal
import subprocess
import sys
import time

import pytest

DOUBLE_BOX = {
    "name": "double box",
    "loops": 2,
    "externals": 3,
    "propagators": [[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                    [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    "masses": [0] * 9,
    "products": [[0, "13/2", -15], ["13/2", 0, "17/2"], [-15, "17/2", 0]],
    "dimension": 424242,
    "dots": 2,
    "numerators": 2,
}

PYTHON_CALLER = """
import json, sys
from tarnwick_family import load_family_file, reduce_family
fam, s = load_family_file(sys.argv[1])
print("started", flush=True)
try:
    reduce_family(fam, s["top"], s["dots"], s["numerators"], progress=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
    sys.exit(0)
print("finished", flush=True)
"""


def interrupt_after(cmd, delay):
    """Starts `cmd`, sends SIGINT after `delay` seconds of work; returns the
    finished process's (returncode, stdout, stderr, seconds from SIGINT to exit)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(delay)
    assert proc.poll() is None, "the work finished before the signal"
    proc.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err, time.monotonic() - sent


@pytest.mark.parametrize("delay", [1.0, 3.5])  # during generation, then during the solve
def test_sigint_stops_the_command_cleanly(tmp_path, delay):
    src = tmp_path / "db.json"
    src.write_text(json.dumps(DOUBLE_BOX))
    out = tmp_path / "table.json"
    rc, stdout, stderr, seconds = interrupt_after(
        [sys.executable, "-m", "tarnwick_cli", "family", str(src), "-o", str(out)], delay)
    assert rc == 130, stderr
    assert stderr.strip() == "tarnwick: interrupted; nothing written"
    assert seconds < 2.0
    assert not out.exists() and sorted(p.name for p in tmp_path.iterdir()) == ["db.json"]


def test_sigint_reaches_a_python_caller_as_keyboard_interrupt(tmp_path):
    src = tmp_path / "db.json"
    src.write_text(json.dumps(DOUBLE_BOX))
    script = tmp_path / "caller.py"
    script.write_text(PYTHON_CALLER)
    rc, stdout, stderr, seconds = interrupt_after([sys.executable, str(script), str(src)], 2.5)
    assert rc == 0, stderr
    assert "KeyboardInterrupt" in stdout and "finished" not in stdout
    assert seconds < 2.0
