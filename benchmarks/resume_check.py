"""A suite problem killed at random moments and resumed from its checkpoint
until it finishes must give the table of an uninterrupted run, byte for byte.

    python benchmarks/resume_check.py                      # diamond2l, 4 kills
    python benchmarks/resume_check.py box1l --kills 6 --seed 3
    python benchmarks/resume_check.py --suite /path/to/ibp-suite diamond2l

Each run is `tarnwick reconstruct FILE -o table.json --checkpoint C`, killed
with SIGKILL after a random share of the uninterrupted run's time, then
started again on the same checkpoint (which holds the run's seed, so the
resumed run asks for the same points). The exact table does not depend on
the points: the reference run has a seed of its own. The family files are read from ../shared/benchmarks/ibp-suite;
a clone of the project alone does not have them, and the script says so.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite")


def _run(path: str, out: str, threads: int, checkpoint: str | None, kill_after: float | None):
    """(seconds, finished, what it printed) of one run, killed after kill_after seconds if given."""
    cmd = [sys.executable, "-m", "tarnwick_cli", "reconstruct", path, "-o", out, "--threads", str(threads), "--show", "0", "-q"]
    cmd += ["--checkpoint", checkpoint] if checkpoint else ["--no-checkpoint"]
    env = {**os.environ, "PYTHONPATH": os.path.join(ROOT, "python")}
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                         start_new_session=True)
    try:
        text, _ = p.communicate(timeout=kill_after)
        return time.perf_counter() - start, p.returncode == 0, text
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return time.perf_counter() - start, False, "killed"


def _table(path: str) -> str:
    with open(path) as f:
        return json.dumps(json.load(f)["table"])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("problem", nargs="?", default="diamond2l")
    ap.add_argument("--suite", default=SUITE)
    ap.add_argument("--kills", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1, help="of the kill times")
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()
    path = os.path.join(args.suite, args.problem + ".toml")
    if not os.path.exists(path):
        print(f"{os.path.normpath(path)} is absent: the suite's family files are not here, nothing to check")
        return
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix="resume-check-") as work:
        reference = os.path.join(work, "reference.json")
        seconds, ok, text = _run(path, reference, args.threads, None, None)
        if not ok:
            sys.exit(f"the uninterrupted run failed:\n{text}")
        print(f"{args.problem}: uninterrupted run {seconds:.1f} s")
        out, cp = os.path.join(work, "resumed.json"), os.path.join(work, "run.checkpoint")
        runs = 0
        for k in range(args.kills):
            when = rng.uniform(0.1, 0.95) * seconds
            took, ok, _ = _run(path, out, args.threads, cp, when)
            runs += 1
            print(f"  run {runs}: {'finished' if ok else 'killed'} after {took:.1f} s")
            if ok:
                break
        else:
            took, ok, text = _run(path, out, args.threads, cp, None)
            runs += 1
            print(f"  run {runs}: {'finished' if ok else 'failed'} after {took:.1f} s")
            if not ok:
                sys.exit(f"the resumed run failed:\n{text}")
        same = _table(out) == _table(reference)
        print(f"{args.problem}: {'identical' if same else 'DIFFERENT'} tables after {runs} runs")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
