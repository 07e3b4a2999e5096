"""Feedback on long work: each stage's own progress, the time left, the
learning; the JSON of `tarnwick family` streamed; Dask's expected
cancellations kept off the terminal."""

import io
import json
import logging
import subprocess
import sys
import textwrap

import pytest

from scaleout_boxes import SlowRational
from tarnwick_reconstruct import Progress, reconstruct


def test_snapshots_count_the_stage_own_evaluations_levels_and_primes():
    snaps = []
    reconstruct(SlowRational(), ["x", "y"], workers=2, on_progress=snaps.append, seed=7)
    assert all(0 <= s.stage_done <= s.stage_needed for s in snaps)
    levels = [s for s in snaps if s.stage == "levels"]
    assert levels and all(s.levels >= 1 and 0 <= s.level <= s.levels for s in levels)
    # every level solved: all the points the stage asked for are back
    last = max(levels, key=lambda s: (s.prime_index, s.level))
    assert last.level == last.levels and last.stage_done == last.stage_needed > 0
    assert all(s.max_primes == 16 for s in snaps if s.stage != "done")
    # the points of a stage are fewer than all evaluations so far
    assert all(s.stage_needed <= s.evaluations + s.in_flight + s.stage_needed for s in snaps)
    assert any(0 < s.stage_needed < s.evaluations for s in snaps)


def test_time_left_and_log_lines():
    from tarnwick_cli.progress_display import ProgressDisplay, log_interval, render_snapshot
    from tarnwick_reconstruct.progress import format_seconds

    snap = Progress(stage="levels", prime_index=2, max_primes=16, level=3, levels=7, stage_done=100,
                    stage_needed=400, evaluations=900, rate=50.0, workers=4, functions=21, accepted=5)
    assert snap.seconds_left == pytest.approx(6.0)
    assert Progress(stage="probing", stage_done=0, stage_needed=10).seconds_left is None   # no rate yet
    line = snap.line()
    assert "prime 2 of at most 16" in line and "level 3 of 7" in line and "100/400 evaluations of the stage" in line
    assert "about 6 s left" in line and "5/21 functions accepted" in line
    live = render_snapshot(snap, 3.0, 40.0)
    assert "level 3/7" in live and "100/400 evaluations (25%, about 6 s left)" in live and "#" in live
    learning = render_snapshot(Progress(stage="learning", detail="finding zero sectors"), 75.0, 75.0)
    assert "finding zero sectors" in learning and "1 min 15 s" in learning
    assert [format_seconds(x) for x in (5, 200, 7300)] == ["5 s", "3 min 20 s", "2 h 01 min"]
    # without a terminal: 10 s apart at first, then a tenth of the run, at most 5 minutes
    assert log_interval(5) == 10 and log_interval(600) == 60 and log_interval(10**5) == 300
    out = io.StringIO()
    display = ProgressDisplay(out, live=False)
    for done in (0, 10, 20):
        display.update(Progress(stage="levels", prime_index=1, stage_done=done, stage_needed=20))
    display.update(Progress(stage="checking", prime_index=1))
    display.count("writing t.json", 0, 10**6, "entries")
    display.count("writing t.json", 10**6, 10**6, "entries")
    display.close()
    lines = out.getvalue().splitlines()
    # a line per stage and at the end of the writing, not one per update
    assert len(lines) == 4 and "levels" in lines[0] and "checking" in lines[1]
    assert "writing t.json: 1,000,000/1,000,000 entries (100%)" in lines[3]
    # a terminal: drawn by rich, with the stage's bar
    out = io.StringIO()
    display = ProgressDisplay(out, live=True)
    display.update(snap)
    assert "level 3/7" in display.render()
    display.text("Prime 1: done")
    display.close()
    assert "Prime 1: done" in out.getvalue()


def test_learning_reports_its_stages(tmp_path):
    from tarnwick_family import load_family_file, reconstruct_family

    src = tmp_path / "b.toml"
    src.write_text(textwrap.dedent("""\
        loops = 1
        externals = 1
        variables = ["s", "d"]
        propagators = [[1, 0], [1, 1]]
        masses = [0, 0]
        products = [["s"]]
        dimension = "d"
        targets = [[2, 1]]
        """))
    family, settings = load_family_file(str(src))
    snaps = []
    reconstruct_family(family, targets=settings["targets"], on_progress=snaps.append, threads=1)
    details = [s.detail for s in snaps if s.stage == "learning"]
    assert details[0] == "finding zero sectors and symmetries" and "eliminating" in details[-1]


def _old_family_document(name, red, targets, symmetries):
    """The document as `tarnwick family` made it whole before it was streamed."""
    edge = set(red.edge_masters)
    return {
        "family": name, "prime": 1000003,
        "masters": [list(m) for m in red.masters],
        "edge_masters": [list(m) for m in red.edge_masters],
        "master_advice": red.master_advice,
        **({"sectors": {"unique": [list(x) for x in red.unique_sectors],
                        "mapped": [[list(a), list(b)] for a, b in red.mapped_sectors.items()],
                        "zero": [list(x) for x in red.zero_sectors]}} if symmetries else {}),
        "table": [{"integral": list(k), "complete": red.entry_complete[k],
                   "expression": [[list(m), c] for m, c in v.items()]} for k, v in red.table.items()],
        "targets": [{"integral": list(t), "complete": red.complete[t], "advice": red.advice[t],
                     "master": t in red.masters, "edge_master": t in edge} for t in targets],
    }


@pytest.mark.parametrize("symmetries", [True, False])
def test_streamed_family_document_equals_the_whole_one(tmp_path, symmetries):
    from tarnwick_cli.family_output import family_document_lines
    from tarnwick_family import Family, reduce_family

    box = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
                 masses=[0] * 4, products=[[0, "-7/2", "9/2"], ["-7/2", 0, -1], ["9/2", -1, 0]], dimension="37/7")
    targets = [(2, 1, 1, 1), (1, 1, 1, 1), (9, 9, 9, 9)]
    red = reduce_family(box, dots=2, numerators=1, targets=targets, symmetries=symmetries)
    reports = []
    lines = list(family_document_lines("box", red, targets, symmetries, lambda d, t: reports.append((d, t)), every=50))
    assert len(lines) == len(red.table) + 2   # head, one line per entry, the targets
    assert json.loads("\n".join(lines)) == _old_family_document("box", red, targets, symmetries)
    total = len(red.table)
    assert reports[0] == (0, total) and reports[-1] == (total, total) and len(reports) == total // 50 + 2
    # the command writes the same document
    src = tmp_path / "box.json"
    src.write_text(json.dumps({"loops": 1, "externals": 3, "propagators": box.propagators, "masses": [0] * 4,
                               "products": [[0, "-7/2", "9/2"], ["-7/2", 0, -1], ["9/2", -1, 0]],
                               "dimension": "37/7", "dots": 2, "numerators": 1, "targets": targets,
                               "name": "box"}))
    out = tmp_path / "t.json"
    args = ["family", str(src), "-o", str(out), "-q"] + ([] if symmetries else ["--no-symmetries"])
    proc = subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(out.read_text()) == _old_family_document("box", red, targets, symmetries)


def test_only_our_cancelled_batches_are_kept_off_the_log():
    from tarnwick_workers.dask_workers import CancelledBatchFilter

    def record(level, message):
        return logging.LogRecord("distributed.worker.state_machine", level, __file__, 1, message, (), None)
    f = CancelledBatchFilter()
    ours = ("Async instruction for <Task cancelled name=\"execute('evaluate_batch-58a2f85f')\" coro=<...>> "
            "ended with CancelledError")
    assert not f.filter(record(logging.WARNING, ours))
    assert f.filter(record(logging.ERROR, ours))   # never an error
    assert f.filter(record(logging.WARNING, ours.replace("evaluate_batch-", "other_task-")))
    assert f.filter(record(logging.WARNING, "Compute Failed: evaluate_batch-58a2f85f"))


SCRIPT = """
import sys
sys.path.insert(0, {tests!r})
from scaleout_boxes import SlowRational
from tarnwick_reconstruct import reconstruct
from tarnwick_workers import DaskWorkers

if __name__ == "__main__":
    pool = DaskWorkers(local=2)
    try:
        got = reconstruct(SlowRational(delay=0.05), ["x", "y"], workers=pool)
    finally:
        pool.close()
    print("functions", len(got))
"""


def test_a_local_dask_run_ends_without_cancellation_warnings(tmp_path):
    """The batches asked for ahead of need are still running when the run
    ends and the cluster closes: without the filter the workers warn of each."""
    pytest.importorskip("distributed")
    import os

    script = tmp_path / "run.py"
    script.write_text(SCRIPT.format(tests=os.path.dirname(__file__)))
    proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=180)
    assert proc.returncode == 0 and "functions 4" in proc.stdout, proc.stderr
    assert "CancelledError" not in proc.stderr and "WARNING" not in proc.stderr, proc.stderr


def test_each_streamed_entry_is_the_json_of_the_entry():
    from tarnwick_cli.family_output import _entry, family_document_lines
    from tarnwick_family import Family, reduce_family

    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[3, 5], products=[[19]],
                    dimension="37/7")
    red = reduce_family(bubble, dots=3, numerators=2)
    lines = list(family_document_lines("b", red, [], False))[1:-1]
    assert lines == [json.dumps(_entry(red, k, v)) + ("," if i < len(red.table) - 1 else "")
                     for i, (k, v) in enumerate(red.table.items())]
