"""The checkpoint: every evaluation stored as it comes back (and replaced by
the interpolation state once its level is done), reused by a run started again, damage detected and repaired by evaluating again, another
run's evaluations refused. And the command line killed with SIGKILL at
random moments, then finishing with the table of an uninterrupted run."""

import contextlib
import itertools
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from scaleout_boxes import FUNCTIONS, SlowRational
from tarnwick_reconstruct import ReconstructionStats, reconstruct
from tarnwick_workers import Checkpoint, CheckpointError
from tarnwick_workers.checkpoint import _checksum, _level_checksum

IDENTITY = {"family": "test", "seeds": [1, 2, 3]}


def reference():
    """The functions, reconstructed once without any checkpoint."""
    return reconstruct(SlowRational(), ["x", "y"])


def connect(path):
    """A connection that is closed after the with block (sqlite3's own
    context manager only commits)."""
    return contextlib.closing(sqlite3.connect(path, isolation_level=None))


def stored(path):
    with connect(path) as db:
        return db.execute("SELECT count(*) FROM evaluations").fetchone()[0]


def held(path):
    """Evaluations the file stands for: stored ones and those its level states replaced."""
    from tarnwick_workers.checkpoint import stored_evaluations
    return stored_evaluations(path)


def test_checkpoint_stores_verifies_and_refuses(tmp_path):
    path = tmp_path / "run.checkpoint"
    cp = Checkpoint(path, IDENTITY)
    seed = cp.seed
    pts = np.asarray([[1, 2], [3, 4], [5, 6]], dtype=np.uint64)
    vals = np.asarray([[7, 8], [9, 10], [11, 12]], dtype=np.uint64)
    cp.set_components(2)
    cp.store(101, pts, vals, np.asarray([0, 1, 0], dtype=np.uint8))
    cp.set("learning", {"prime": 5, "point": [1, 2]})
    cp.close()

    reports = []
    cp = Checkpoint(path, IDENTITY, report=reports.append)
    assert cp.seed == seed and cp.components == 2 and cp.get("learning") == {"prime": 5, "point": [1, 2]}
    got = cp.load(101)
    assert {k: (s, np.frombuffer(v, dtype=np.uint64).tolist()) for k, (s, v) in got.items()} == {
        pts[i].tobytes(): (s, vals[i].tolist()) for i, s in enumerate([0, 1, 0])}
    assert cp.load(103) == {} and not reports
    cp.close()

    # A record whose values changed on disk no longer matches its checksum.
    with connect(path) as db:
        db.execute("UPDATE evaluations SET vals = ? WHERE point = ?", (np.asarray([7, 9], dtype=np.uint64).tobytes(),
                                                                       pts[0].tobytes()))
    cp = Checkpoint(path, IDENTITY, report=reports.append)
    assert set(cp.load(101)) == {pts[1].tobytes(), pts[2].tobytes()}
    assert cp.damaged == 1 and "1 damaged evaluation at prime 101" in reports[0]
    assert set(cp.load(101)) == {pts[1].tobytes(), pts[2].tobytes()}   # dropped for good
    cp.close()

    # Another run's identity is refused and names what differs.
    with pytest.raises(CheckpointError, match=r"another run \(it differs from this one in seeds\)"):
        Checkpoint(path, {**IDENTITY, "seeds": [1, 2]})
    # A file that is not a checkpoint is refused and left alone.
    other = tmp_path / "notes.txt"
    other.write_text("my notes\n")
    with pytest.raises(CheckpointError, match="is not a tarnwick checkpoint"):
        Checkpoint(other, IDENTITY)
    assert other.read_text() == "my notes\n"


def test_a_stopped_run_resumes_from_its_checkpoint(tmp_path):
    """A run stopped midway, started again with the same checkpoint, reuses
    every stored evaluation, computes only the rest and ends with the same
    functions."""
    want = reference()
    path = tmp_path / "run.checkpoint"
    total = None
    for stop in (30, 30, None):
        box = SlowRational(fail_after=stop)
        stats = ReconstructionStats()
        before = stored(path) if path.exists() else 0
        progress = held(path) if path.exists() else 0
        with Checkpoint(path, IDENTITY) as cp:
            if stop is not None:
                with pytest.raises(RuntimeError, match="stopped"):
                    reconstruct(box, ["x", "y"], checkpoint=cp, workers=2, stats=stats)
                assert held(path) >= progress   # no run lost what an earlier one held
                continue
            got = reconstruct(box, ["x", "y"], checkpoint=cp, workers=2, stats=stats)
        assert got == want
        assert stats.reused == before > 0    # every stored evaluation was used again
        total = stats.reused + stats.computed + stats.restored   # levels restored stand for their points
    # and together they are what one uninterrupted run computes
    fresh = ReconstructionStats()
    with Checkpoint(tmp_path / "fresh.checkpoint", IDENTITY) as cp:
        reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=fresh)
    assert abs(total - fresh.computed) <= 8


def test_the_checkpoint_holds_the_interpolation_state_not_every_evaluation(tmp_path):
    """A finished level is stored as its state, not its evaluations: the file
    holds the evaluations of the lines and check points only, and a run
    started again restores the levels and evaluates nothing it had."""
    path = tmp_path / "run.checkpoint"
    first = ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        want = reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=first)
    with connect(path) as db:
        levels = db.execute("SELECT count(*), sum(points) FROM levels").fetchone()
    # the lines and check points as evaluations, every level as its state
    assert levels[0] > 0 and stored(path) + levels[1] == first.computed
    again = ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=again) == want
    assert again.computed == 0 and again.restored > 0
    assert again.reused + again.restored == first.computed


def test_queued_level_states_are_written_in_order_kept_on_close_dropped_on_remove(tmp_path, monkeypatch):
    """store_level_soon() writes on a thread of its own, in the order given:
    flush() and close() wait for the queue (a reopened file has every level),
    the queue holds at most QUEUE_BYTES, remove() drops what is queued, and an
    error of the writer is raised to the caller."""
    path = tmp_path / "run.checkpoint"
    grid = b"g" * 16
    points = np.asarray([[1, 2], [3, 4]], dtype=np.uint64)
    states = {level: np.arange(level * 100, level * 100 + 50, dtype=np.uint64) for level in range(1, 40)}
    cp = Checkpoint(path, IDENTITY)
    monkeypatch.setattr(cp, "QUEUE_BYTES", 2000)   # about four levels queued at most
    order = []
    real = cp._store_level
    def slow(prime, g, level, state, pts):
        time.sleep(0.002)
        order.append(level)
        real(prime, g, level, state, pts)
    cp._store_level = slow
    for level, state in states.items():
        cp.store_level_soon(101, grid, level, state, points)
        assert cp._queue_bytes <= 2000
    cp.flush()
    assert order == list(states) and not cp._queue
    cp.store_level_soon(101, grid, 40, states[1], points)   # written by close()
    cp.close()
    cp = Checkpoint(path, IDENTITY)
    got = cp.levels(101, grid)
    assert sorted(got) == list(range(1, 41)) and all((got[k] == v).all() for k, v in states.items())
    # remove() drops the queue
    gate = threading.Event()
    cp._store_level = lambda *a: gate.wait()
    for level in range(50, 60):
        cp.store_level_soon(101, grid, level, states[1], points)
    gate.set()
    cp.remove()
    assert not path.exists()
    # an error of the writer reaches the caller
    cp = Checkpoint(tmp_path / "other.checkpoint", IDENTITY)
    def broken(*a):
        raise sqlite3.OperationalError("disk I/O error")
    cp._store_level = broken
    cp.store_level_soon(101, grid, 1, states[1], points)
    with pytest.raises(sqlite3.OperationalError, match="disk I/O"):
        cp.flush()
    cp.close()



def test_batches_stored_soon_are_written_behind_the_workers_in_order_with_the_levels(tmp_path):
    """store_soon() queues a batch for the checkpoint's thread, in one queue
    with the level states: the readers (count, load, held) see every batch
    handed over, batches queued together share a transaction, a level queued
    behind a batch replaces the evaluations at its points as store_level
    does, and the values are those store() writes."""
    path = tmp_path / "run.checkpoint"
    rng = np.random.default_rng(3)
    batches = [(rng.integers(0, 2**62, size=(3, 2), dtype=np.uint64),
                rng.integers(0, 2**62, size=(3, 5), dtype=np.uint64), np.asarray([0, 1, 0], dtype=np.uint8))
               for _ in range(12)]
    cp = Checkpoint(path, IDENTITY)
    commits = []
    real = cp._store_rows
    gate = threading.Event()
    def counted(rows):
        gate.wait()
        commits.append(len(rows))
        real(rows)
    cp._store_rows = counted
    for points, values, status in batches:
        cp.store_soon(101, points, values, status)
    assert cp.stored_levels(101, b"g" * 16) == set()   # the levels' readers wait only for queued levels
    gate.set()
    assert cp.count() == 36   # a reader of the evaluations waits for the queue
    assert sum(commits) == 36 and len(commits) < 12   # those queued together in one transaction
    got = cp.load(101)
    for points, values, status in batches:
        for i in range(3):
            assert got[points[i].tobytes()] == (int(status[i]), values[i].tobytes())
    # a level behind a batch deletes the evaluations at its points, in order
    cp.store_soon(101, *batches[0])
    cp.store_level_soon(101, b"g" * 16, 1, np.arange(4, dtype=np.uint64), batches[0][0])
    assert cp.count() == 33 and cp.held() == 36
    cp.close()
    with connect(path) as db:
        rows = db.execute("SELECT prime, point, status, vals, checksum FROM evaluations").fetchall()
    assert len(rows) == 33 and all(r[4] == _checksum(r[0], r[1], r[2], r[3]) for r in rows)

def test_damaged_checkpoint_is_reported_and_repaired(tmp_path):
    path = tmp_path / "run.checkpoint"
    want = reference()
    first = ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=first)
    n = stored(path)
    # every point of the run is reused, restored with its level's state, or computed again
    every = first.computed
    # values changed in three records
    with connect(path) as db:
        rows = db.execute("SELECT rowid, vals FROM evaluations ORDER BY rowid LIMIT 3").fetchall()
        for rowid, vals in rows:
            db.execute("UPDATE evaluations SET vals = ? WHERE rowid = ?", (bytes([vals[0] ^ 1]) + vals[1:], rowid))
    reports, stats = [], ReconstructionStats()
    with Checkpoint(path, IDENTITY, report=reports.append) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == want
    assert any("3 damaged evaluations" in r for r in reports)
    assert stats.computed == 3 and stats.reused == n - 3 and stats.reused + stats.restored + 3 == every

    # bytes overwritten in the middle of the file: pages SQLite cannot read
    # are left out, the rest is kept, the run ends the same
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 2)
        f.write(b"\xff" * 2048)
    reports = []
    stats = ReconstructionStats()
    with Checkpoint(path, IDENTITY, report=reports.append) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == want
    assert any("was damaged" in r and "evaluations recovered" in r for r in reports)
    assert os.path.exists(str(path) + ".damaged")   # kept for a look, not used again
    assert stats.reused + stats.computed + stats.restored == every

    # a page that holds records destroyed: the records on it are evaluated again
    with connect(path) as db:
        vals = db.execute("SELECT vals FROM evaluations ORDER BY rowid LIMIT 1").fetchone()[0]
    data = open(path, "rb").read()
    page = data.index(vals) // 4096 * 4096
    with open(path, "r+b") as f:
        f.seek(page)
        f.write(b"\x00\xff" * 2048)
    reports = []
    stats = ReconstructionStats()
    with Checkpoint(path, IDENTITY, report=reports.append) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == want
    assert any("was damaged" in r for r in reports)
    assert 0 < stats.computed < every and stats.reused + stats.computed + stats.restored == every


# -- killed while the file is made --------------------------------------------------

KILLED_CREATOR = """
import os, signal, sys
import tarnwick_workers.checkpoint as checkpoint
from tarnwick_workers import Checkpoint
when = sys.argv[2]
real_link, real_connect = os.link, checkpoint.sqlite3.connect

def die():
    os.kill(os.getpid(), signal.SIGKILL)

def link(src, dst):
    if when == "before_link":
        die()
    real_link(src, dst)
    die()   # linked, the file made beside it not yet removed

def connect(*args, **kw):
    db = real_connect(*args, **kw)
    if when == "first_write":   # the file made, empty, nothing in it yet
        db.execute("PRAGMA journal_mode=WAL")
        die()
    return db

os.link, checkpoint.sqlite3.connect = link, connect
Checkpoint(sys.argv[1], {identity!r})
print("not killed")
""".format(identity=IDENTITY)


@pytest.mark.parametrize("when", ["first_write", "before_link", "after_link"])
def test_a_run_killed_while_it_makes_the_checkpoint_leaves_a_whole_one_or_none(tmp_path, when):
    # SIGKILL at each step of making the file: a reader finds either no file
    # or one with its tables, and the next run opens it and cleans up.
    script = tmp_path / "creator.py"
    script.write_text(KILLED_CREATOR)
    path = tmp_path / "run.checkpoint"
    done = subprocess.run([sys.executable, str(script), str(path), when], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == -signal.SIGKILL, done.stdout + done.stderr
    if when == "after_link":
        assert stored(path) == 0
    else:
        assert not path.exists()
    assert any(p.name.startswith("run.checkpoint.new-") for p in tmp_path.iterdir())
    with Checkpoint(path, IDENTITY) as cp:
        cp.store(5, np.array([[1, 2]], dtype=np.uint64), np.array([[3]], dtype=np.uint64), np.array([0]))
    assert stored(path) == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["creator.py", "run.checkpoint"]


def test_a_file_without_the_tables_is_made_anew(tmp_path):
    # what an older version killed between making the file and its tables left
    path = tmp_path / "run.checkpoint"
    with connect(path) as db:
        db.execute("PRAGMA journal_mode=WAL")
    assert path.stat().st_size > 0
    with Checkpoint(path, IDENTITY) as cp:
        assert cp.count() == 0 and not cp.created
    assert stored(path) == 0


# -- the command line, killed -----------------------------------------------------

SUNRISE = """
name = "two-loop sunrise"
loops = 2
externals = 1
variables = ["d", "pp"]
propagators = [[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]]
masses = [2, 11, 13, 0, 0]
products = [["pp"]]
dimension = "d"
top = [1, 1, 1, 0, 0]
dots = 5
numerators = 4
"""


def _tarnwick(*args, **kw):
    return subprocess.Popen([sys.executable, "-m", "tarnwick_cli", "reconstruct", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


# The planar double box with one leg off shell, in four variables (d, s, t,
# m2), with symmetries: about 700 evaluations of 108 coefficients, so that
# most kills land among the evaluations of a family of this size.
DOUBLE_BOX_OFF_SHELL = """
name = "planar double box, p4^2 = m2"
loops = 2
externals = 3
variables = ["d", "s", "t", "m2"]
propagators = [[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
               [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]]
masses = [0, 0, 0, 0, 0, 0, 0, 0, 0]
products = [[0, "s/2", "(m2-s-t)/2"], ["s/2", 0, "t/2"], ["(m2-s-t)/2", "t/2", 0]]
dimension = "d"
top = [1, 1, 1, 1, 1, 1, 1, 0, 0]
dots = 1
numerators = 2
"""

KILLED_FAMILIES = {
    "sunrise": (SUNRISE, [list(e + (-a, 0)) for e in itertools.product(range(1, 6), repeat=3) if sum(e) - 3 <= 4
                          for a in range(3)][::2]),
    "double box, four variables": (DOUBLE_BOX_OFF_SHELL, [
        [1, 1, 1, 1, 1, 1, 1, 0, 0], [1, 1, 1, 1, 1, 1, 1, -1, 0], [1, 1, 1, 1, 1, 1, 1, 0, -1],
        [2, 1, 1, 1, 1, 1, 1, 0, 0], [1, 1, 1, 2, 1, 1, 1, 0, 0], [1, 1, 1, 1, 1, 1, 1, -1, -1]]),
}


@pytest.mark.parametrize("case", sorted(KILLED_FAMILIES))
def test_killed_runs_end_with_the_uninterrupted_table(tmp_path, case):
    text, targets = KILLED_FAMILIES[case]
    family = tmp_path / "family.toml"
    family.write_text(text + f"targets = {targets}\n")
    ref = tmp_path / "ref.json"
    p = _tarnwick(str(family), "-o", str(ref), "--no-checkpoint", "-q", "--threads", "2")
    start = time.perf_counter()
    out, err = p.communicate(timeout=300)
    full = time.perf_counter() - start
    assert p.returncode == 0, err

    table = tmp_path / "table.json"
    checkpoint = str(table) + ".checkpoint"
    rng = random.Random()
    counts = []
    for _ in range(3):
        p = _tarnwick(str(family), "-o", str(table), "-q", "--threads", "2")
        time.sleep(rng.uniform(0.2, 0.8) * full)
        p.send_signal(signal.SIGKILL)
        p.communicate()
        if p.returncode == 0 or (not os.path.exists(checkpoint) and table.exists()):
            # done before the kill (a resumed run is quicker), or killed after
            # the table was written and its checkpoint removed, as it exited:
            # its table is the uninterrupted one, the next run starts afresh
            assert table.read_text() == ref.read_text() and not os.path.exists(checkpoint)
            table.unlink()
            counts = []
            continue
        assert not table.exists()   # a table only comes with the end of a run
        if not os.path.exists(checkpoint):
            continue   # killed before the checkpoint existed
        counts.append(held(checkpoint))
        with connect(checkpoint) as db:   # no torn record, whenever the kill came
            for prime, point, status, vals, checksum in db.execute(
                    "SELECT prime, point, status, vals, checksum FROM evaluations"):
                assert checksum == _checksum(prime, point, status, vals)
            for prime, grid, level, points, state, checksum in db.execute(
                    "SELECT prime, grid, level, points, state, checksum FROM levels"):
                assert checksum == _level_checksum(prime, grid, level, points, state)
    assert counts == sorted(counts)   # no run lost what an earlier one stored
    before = stored(checkpoint) if os.path.exists(checkpoint) else 0
    p = _tarnwick(str(family), "-o", str(table), "--threads", "2")
    out, err = p.communicate(timeout=300)
    assert p.returncode == 0, err
    assert table.read_text() == ref.read_text()
    line = next(x for x in out.splitlines() if x.startswith("evaluations:"))
    assert f"{before} from the checkpoint" in line    # every stored evaluation reused
    assert not os.path.exists(checkpoint)             # removed once the table is written


def test_command_line_refuses_another_runs_checkpoint(tmp_path):
    family = tmp_path / "sunrise.toml"
    family.write_text(SUNRISE.replace("dots = 5", "dots = 2").replace("numerators = 4", "numerators = 1")
                      + "targets = [[2, 1, 1, 0, 0]]\n")
    cp = tmp_path / "keep.checkpoint"
    p = _tarnwick(str(family), "--checkpoint", str(cp), "-q")
    assert p.communicate(timeout=120) and p.returncode == 0
    assert cp.exists()   # a named checkpoint is kept
    family.write_text(family.read_text().replace("[[2, 1, 1, 0, 0]]", "[[1, 2, 1, 0, 0]]"))
    p = _tarnwick(str(family), "--checkpoint", str(cp), "-q")
    out, err = p.communicate(timeout=120)
    assert p.returncode == 2
    assert "holds the evaluations of another run (it differs from this one in targets)" in err


def test_the_order_of_the_primes_is_drawn_once_and_kept_in_the_checkpoint(tmp_path):
    """The primes are taken in an order drawn from the run's seed, stored in
    the checkpoint, and a resumed run takes them in the same order (and so
    reuses what was evaluated). A checkpoint with evaluations but no order
    is of a run that took the table's order, which is kept."""
    import tarnwick

    path = tmp_path / "run.checkpoint"
    with Checkpoint(path, IDENTITY) as cp:
        with pytest.raises(RuntimeError, match="stopped"):
            reconstruct(SlowRational(fail_after=30), ["x", "y"], checkpoint=cp)
        order = cp.get("primes")
    assert len(order) == 16 and set(order) <= set(tarnwick.WORD_PRIMES) and order != list(tarnwick.WORD_PRIMES[:16])
    stats = ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == reference()
        assert cp.get("primes") == order
    assert stats.primes == order[:len(stats.primes)] and stats.reused > 0
    # started again allowing more primes, it goes on after the recorded ones
    with Checkpoint(path, IDENTITY) as cp:
        reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, max_primes=20)
        longer = cp.get("primes")
    assert longer[:16] == order and len(longer) == 20 == len(set(longer))
    # explicit primes are still honoured, checkpoint or not
    stats = ReconstructionStats()
    with Checkpoint(tmp_path / "given.checkpoint", IDENTITY) as cp:
        given = list(tarnwick.WORD_PRIMES[5:10])
        reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, primes=given, stats=stats)
    assert stats.primes == given[:len(stats.primes)]
    # a checkpoint written before the order was drawn
    legacy = tmp_path / "legacy.checkpoint"
    with Checkpoint(legacy, IDENTITY) as cp:
        with pytest.raises(RuntimeError, match="stopped"):
            reconstruct(SlowRational(fail_after=30), ["x", "y"], checkpoint=cp, primes=list(tarnwick.WORD_PRIMES))
    with connect(legacy) as db:
        db.execute("DELETE FROM run WHERE key = 'primes'")
    n = stored(legacy)
    stats = ReconstructionStats()
    with Checkpoint(legacy, IDENTITY) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == reference()
    assert stats.primes == list(tarnwick.WORD_PRIMES[:len(stats.primes)]) and stats.reused == n > 0


def test_a_run_that_gave_up_lends_its_evaluations_to_a_wider_one(tmp_path):
    """Too small a max_degree stops a run; started again with a larger one,
    the same checkpoint serves the start of every line."""
    from tarnwick_reconstruct import ReconstructionError

    path = tmp_path / "run.checkpoint"
    with Checkpoint(path, IDENTITY) as cp:
        with pytest.raises(ReconstructionError, match="not done"):
            reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, max_degree=4)
    n = stored(path)
    stats = ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        assert reconstruct(SlowRational(), ["x", "y"], checkpoint=cp, stats=stats) == reference()
    assert stats.reused == n > 0


# -- the command line, failed or stopped ------------------------------------------

BOX = """
name = "box"
loops = 1
externals = 3
variables = ["s", "t", "d"]
propagators = [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]]
masses = [0, 0, 0, 0]
products = [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]]
dimension = "d"
numerators = 0
"""


GOOD = 'dots = 2\ntargets = [[3, 1, 1, 1]]\n'


@pytest.mark.parametrize("bad", [
    BOX + 'dots = 1\ntargets = [[3, 1, 1, 1]]\n',                     # the target needs more dots
    BOX + 'dots = 2\ntargets = []\n',                                 # nothing to reduce
    BOX.replace('"s/2"', '"s/(s-s)"') + GOOD,                        # a zero denominator
])
def test_a_run_that_fails_before_evaluating_leaves_no_checkpoint(tmp_path, capsys, bad):
    from tarnwick_cli import main

    family = tmp_path / "b1.toml"
    family.write_text(bad)
    table = tmp_path / "b1.m"
    assert main(["reconstruct", str(family), "-o", str(table), "-q"]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tarnwick: error: ") and len(err.splitlines()) == 1, err
    assert sorted(x.name for x in tmp_path.iterdir()) == ["b1.toml"]
    family.write_text(BOX + GOOD)   # corrected: it runs, not refused
    assert main(["reconstruct", str(family), "-o", str(table), "-q"]) == 0, capsys.readouterr().err
    assert sorted(x.name for x in tmp_path.iterdir()) == ["b1.m", "b1.toml"]


def _stored_once_there(path, proc):
    """Evaluations at `path` once there are some (0 if `proc` ended first)."""
    while proc.poll() is None:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with contextlib.suppress(sqlite3.Error):
                if stored(path):
                    return stored(path)
        time.sleep(0.02)
    return 0


@pytest.mark.parametrize("how, code, said", [(signal.SIGINT, 130, "interrupted"),
                                             (signal.SIGTERM, 143, "terminated (SIGTERM)")])
def test_a_stopped_run_says_how_to_resume_and_resumes(tmp_path, how, code, said):
    targets = [list(e + (-a, 0)) for e in itertools.product(range(1, 6), repeat=3) if sum(e) - 3 <= 4
               for a in range(3)]
    family = tmp_path / "sunrise.toml"
    family.write_text(SUNRISE + f"targets = {targets}\n")
    table = tmp_path / "table.m"
    checkpoint = str(table) + ".checkpoint"
    p = _tarnwick(str(family), "-o", str(table), "-q", "--threads", "1")
    assert _stored_once_there(checkpoint, p) > 0, "the run ended before it stored an evaluation"
    p.send_signal(how)
    out, err = p.communicate(timeout=60)
    assert p.returncode == code, err
    n = stored(checkpoint)
    assert err.strip().splitlines() == [f"tarnwick: {said}; {n} evaluations kept in {checkpoint}: "
                                        f"run the same command again to resume"]
    # closed cleanly: no write-ahead log beside the checkpoint, no table
    assert sorted(x.name for x in tmp_path.iterdir()) == ["sunrise.toml", "table.m.checkpoint"]
    p = _tarnwick(str(family), "-o", str(table), "--threads", "2")
    out, err = p.communicate(timeout=300)
    assert p.returncode == 0, err
    assert f"resuming: {n} evaluations from {checkpoint}" in out
    assert f"{n} from the checkpoint" in out
    assert sorted(x.name for x in tmp_path.iterdir()) == ["sunrise.toml", "table.m"]


@pytest.mark.parametrize("path, why", [("{dir}/pipe", "is not a regular file"), ("{dir}", "is a directory"),
                                       ("/proc/x.checkpoint", "cannot be used as a checkpoint")])
def test_a_checkpoint_that_cannot_be_made_is_refused_by_name(tmp_path, path, why):
    from test_cli_refusals import make_device_or_pipe

    make_device_or_pipe(tmp_path / "pipe")   # stands for a device such as /dev/null
    path = path.format(dir=tmp_path)
    with pytest.raises(CheckpointError, match="cannot be used as a checkpoint") as e:
        Checkpoint(path, IDENTITY)
    assert str(e.value).startswith(path) and why in str(e.value)
    assert os.listdir(tmp_path) == ["pipe"]
