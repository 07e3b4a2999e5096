"""Evaluations on workers: in this thread, on threads, on a Dask cluster of
worker processes; the same functions either way, also when a worker is
killed in the middle of a run. And the progress a run reports."""

import io
import os
import signal
import threading

import pytest

from scaleout_boxes import SlowRational
from tarnwick_family import Family, reconstruct_family
from tarnwick_reconstruct import Progress, ReconstructionStats, reconstruct
from tarnwick_workers import InlineWorkers, ThreadWorkers

distributed = pytest.importorskip("distributed")

BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0] * 4, products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
             dimension="d", variables=["s", "t", "d"], name="one-loop box")
BOX_TARGETS = [(2, 1, 1, 1), (1, 2, 1, 1), (2, 2, 1, 1), (3, 1, 1, 1), (1, 1, 1, -1), (2, 1, 2, 1)]


@pytest.fixture(scope="module")
def cluster():
    from tarnwick_workers import DaskWorkers

    workers = DaskWorkers(local=2)
    yield workers
    workers.close()


def test_every_kind_of_worker_gives_the_same_functions(cluster):
    want = reconstruct(SlowRational(), ["x", "y"])
    for workers in (None, 1, 3, InlineWorkers(), ThreadWorkers(2), cluster):
        stats = ReconstructionStats()
        assert reconstruct(SlowRational(), ["x", "y"], workers=workers, stats=stats) == want, workers
        assert stats.computed >= stats.total_evaluations > 0


def _worker_environment():
    import os

    return {k: os.environ.get(k) for k in ("MALLOC_TRIM_THRESHOLD_", "OMP_NUM_THREADS")}


def test_local_workers_keep_freed_memory_for_the_next_batch(cluster):
    """Dask's nanny would set MALLOC_TRIM_THRESHOLD_, which makes glibc map
    every batch's work arrays afresh (each evaluation then pays for faulting
    and zeroing them again); a local cluster starts without it and keeps
    Dask's other settings."""
    for env in cluster.client.run(_worker_environment).values():
        assert env == {"MALLOC_TRIM_THRESHOLD_": None, "OMP_NUM_THREADS": "1"}


def test_family_table_on_a_dask_cluster_equals_the_threaded_one(cluster):
    threaded = reconstruct_family(BOX, dots=3, numerators=1, targets=BOX_TARGETS)
    on_dask = reconstruct_family(BOX, dots=3, numerators=1, targets=BOX_TARGETS, workers=cluster)
    assert on_dask.masters == threaded.masters and on_dask.table == threaded.table
    assert on_dask.to_json() == threaded.to_json()


def test_a_killed_dask_worker_does_not_change_the_result(cluster):
    """One of the two worker processes is killed once a third of the
    evaluations are in: Dask recomputes its tasks elsewhere, the functions
    are the same."""
    want = reconstruct(SlowRational(), ["x", "y"])
    pids = list(cluster.client.run(os.getpid).values())
    assert len(pids) == 2
    killed = threading.Event()

    def watch(snap: Progress):
        if snap.evaluations >= 30 and snap.in_flight and not killed.is_set():
            killed.set()
            os.kill(pids[0], signal.SIGKILL)
    got = reconstruct(SlowRational(delay=0.01), ["x", "y"], workers=cluster, on_progress=watch)
    assert killed.is_set() and got == want
    cluster.client.wait_for_workers(2, timeout=60)   # the nanny starts a new one


def test_progress_snapshots_and_display():
    from tarnwick_cli.progress_display import ProgressDisplay

    snaps = []
    lock = threading.Lock()
    calls = {"now": 0, "overlap": False}

    def watch(snap):
        with lock:
            calls["now"] += 1
            calls["overlap"] |= calls["now"] > 1
        snaps.append(snap)
        with lock:
            calls["now"] -= 1
    reconstruct(SlowRational(delay=0.001), ["x", "y"], workers=2, on_progress=watch)
    stages = [s.stage for s in snaps]
    assert {"probing", "levels", "checking"} <= set(stages) and stages[-1] == "done"
    assert not calls["overlap"]
    last = snaps[-1]
    assert last.accepted == last.functions == 4 and last.in_flight == 0 and last.workers == 2
    assert all(a.evaluations <= b.evaluations for a, b in zip(snaps, snaps[1:]))

    # not a terminal: plain lines, at stage changes
    out = io.StringIO()
    display = ProgressDisplay(out, live=False, interval=0.0)
    display.text("Learning...")
    for s in snaps:
        display.update(s)
    display.close()
    lines = out.getvalue().splitlines()
    assert lines[0] == "Learning..." and any("levels, prime 1" in x for x in lines)
    assert any("4/4 functions" in x for x in lines)
    # a terminal: the live display draws, and lines of text still come out
    out = io.StringIO()
    display = ProgressDisplay(out, live=True)
    display.update(snaps[len(snaps) // 2])
    display.text("Prime 1: done")
    display.close()
    assert "Prime 1: done" in out.getvalue()


def test_command_line_quiet_and_dask_workers(tmp_path, capsys, cluster):
    from tarnwick_cli import main

    assert main(["reconstruct", "-q", "--show", "0", "--workers", "2", "-o", str(tmp_path / "t.json")]) == 0
    out = capsys.readouterr().out
    assert "Prime 1" not in out and "evaluations:" in out and "2 workers" in out
    # the workers of a running scheduler, by its address
    address = cluster.client.scheduler.address
    assert main(["reconstruct", "--show", "0", "--scheduler", address, "-o", str(tmp_path / "u.json")]) == 0
    out = capsys.readouterr().out
    assert f"Evaluating on 2 Dask workers on the scheduler at {address}" in out
    assert (tmp_path / "u.json").read_text() == (tmp_path / "t.json").read_text()
    assert main(["reconstruct", "--workers", "0"]) == 2
    assert "--workers must be 1 or more" in capsys.readouterr().err
    assert main(["reconstruct", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"]) == 2
    assert "give one of them" in capsys.readouterr().err
