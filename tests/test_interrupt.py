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


def interrupt_at(cmd, moment):
    """Starts `cmd` and sends SIGINT at `moment`: a number of seconds after the
    start, or the first line of output (progress included) that starts with
    that text; returns (returncode, stdout, stderr, seconds from SIGINT to exit)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = []
    if isinstance(moment, str):
        # text mode reads a progress line ended by a carriage return as a line
        for line in proc.stdout:
            seen.append(line)
            if line.startswith(moment):
                break
        else:
            pytest.fail(f"the command ended without printing {moment!r}: {''.join(seen)[-500:]}")
    else:
        time.sleep(moment)
    assert proc.poll() is None, "the work finished before the signal"
    proc.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, err = proc.communicate(timeout=120)
    return proc.returncode, "".join(seen) + out, err, time.monotonic() - sent


# Moments: at the start and while the interpreter loads the modules (Python's
# own start-up, then the command's), as the command begins, during the
# generation and during the solve.
MOMENTS = [0.0, 0.05, 0.2, 0.4, 0.7, "Family double box", "Generating IBP relations", "Seeds processed",
           "Reducing "]


@pytest.mark.parametrize("moment", MOMENTS)
def test_sigint_stops_the_command_cleanly(tmp_path, moment):
    src = tmp_path / "db.json"
    src.write_text(json.dumps(DOUBLE_BOX))
    out = tmp_path / "table.json"
    rc, stdout, stderr, seconds = interrupt_at(
        [sys.executable, "-m", "tarnwick_cli", "family", str(src), "-o", str(out)], moment)
    assert "master integrals" not in stdout, "the run went on to the end"
    if stdout:
        # the command had begun: it stops with its status and its one line
        assert rc == 130, stderr
        assert stderr.strip() == "tarnwick: interrupted; nothing written"
    else:
        # before the command ran (the interpreter starting, its modules loading), the
        # signal may also end the process as Python's default does: killed by SIGINT,
        # which a shell reports as status 130 as well
        # (or, in Python's start-up before any module of the command, status 1 and its traceback)
        assert rc in (130, -signal.SIGINT) or (rc == 1 and stderr.rstrip().endswith("KeyboardInterrupt")), stderr
        if rc == 130:
            assert stderr.strip() == "tarnwick: interrupted; nothing written"
    assert seconds < 15.0   # the core polls every 100 ms; generous for a loaded machine
    assert not out.exists() and sorted(p.name for p in tmp_path.iterdir()) == ["db.json"]


def test_sigint_reaches_a_python_caller_as_keyboard_interrupt(tmp_path):
    src = tmp_path / "db.json"
    src.write_text(json.dumps(DOUBLE_BOX))
    script = tmp_path / "caller.py"
    script.write_text(PYTHON_CALLER)
    # during the core's generation (its progress lines), in the call
    rc, stdout, stderr, seconds = interrupt_at([sys.executable, str(script), str(src)], "Seeds processed")
    assert rc == 0, stderr
    assert "KeyboardInterrupt" in stdout and "finished" not in stdout
    assert seconds < 15.0   # the core polls every 100 ms; generous for a loaded machine


TIMER_CALLER = """
import _thread, os, signal, sys, threading, time
from tarnwick_family import Family, learn, reduce_family
call, how = sys.argv[1:3]
props = {propagators!r}
numeric = Family(loops=2, externals=3, propagators=props, masses=[0] * 9,
                 products={products!r}, dimension=424242)
analytic = Family(loops=2, externals=3, propagators=props, masses=[0] * 9, variables=["s", "t", "d"],
                  products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d")
fired = []

def fire():
    fired.append(time.monotonic())
    if how == "interrupt_main":
        _thread.interrupt_main()
    else:
        os.kill(os.getpid(), signal.SIGINT)

start = time.monotonic()
threading.Timer(1.0, fire).start()
try:
    if call == "reduce_family":
        reduce_family(numeric, top=[1] * 9, dots=2, numerators=2)
    else:
        # every sector as top: a call of several seconds
        learn(analytic, [1] * 9, dots=2, numerators=2, targets=[(2, 1, 1, 1, 1, 1, 1, 0, 0)], symmetries=False)
    print("finished", flush=True)
except KeyboardInterrupt:
    caught = time.monotonic()
    print("interrupted", fired[0] - start, caught - fired[0], flush=True)
""".format(propagators=DOUBLE_BOX["propagators"], products=DOUBLE_BOX["products"])


@pytest.mark.parametrize("call, how", [("reduce_family", "interrupt_main"), ("reduce_family", "kill"),
                                       ("learn", "interrupt_main")])
def test_a_timer_thread_interrupts_a_long_call(tmp_path, call, how):
    # The call leaves the interpreter lock to other threads while the core
    # works (the timer fires on time) and stops soon after the timer's SIGINT:
    # either call takes many seconds uninterrupted.
    script = tmp_path / "timer.py"
    script.write_text(TIMER_CALLER)
    done = subprocess.run([sys.executable, str(script), call, how], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    words = done.stdout.split()
    assert words[0] == "interrupted", done.stdout
    fired_after, stopped_after = float(words[1]), float(words[2])
    # bounds generous for a loaded machine, below the call's uninterrupted length
    assert fired_after < 5.0, f"the timer thread ran only {fired_after:.1f} s in, not after 1 s"
    assert stopped_after < 5.0, f"KeyboardInterrupt came {stopped_after:.1f} s after the signal"
