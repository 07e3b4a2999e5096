"""The public IBP benchmark suite's problems end to end through the command
line: per problem the targets, masters, coefficients (the pairs that can be
nonzero, of all targets x masters), evaluations per prime and primes, time per
stage (learning, evaluation, reconstruction), total, peak memory (resident,
from /usr/bin/time -v), the workers' idle share, and with a checkpoint its
size on disk. The wall time is the whole command: start-up, learning, the
reconstruction and writing the table (as Mathematica rules unless --output
names another format, or none).

    python benchmarks/suite_bench.py                         # every problem, 8 threads, with and without a checkpoint
    python benchmarks/suite_bench.py diamond2l box1l --no-symmetries --checkpoint none
    python benchmarks/suite_bench.py --suite /path/to/ibp-suite --repeat 3 -- --max-primes 20
    python benchmarks/suite_bench.py tth2l_b16 xbox2l2m --preferred      # onto the suite's .preferred masters

The family files are read from ../shared/benchmarks/ibp-suite (next to the
repository; --suite names another folder); a clone of the project alone does
not have them, and the script says so and stops. Each run is a subprocess
under `ulimit -v` (--memory-limit, KiB; default 6,000,000) and a timeout, so
that a problem that does not fit is reported, not the machine's memory
exhausted. Times are medians over --repeat runs; on a shared machine they are
indicative only.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite")
PROBLEMS = ["diamond2l", "box1l", "tth2l_b16", "xbox2l2m", "box2l"]


def _command(path: str, threads: int, checkpoint: str | None, symmetries: bool, extra: list[str]) -> list[str]:
    cmd = [sys.executable, "-m", "tarnwick_cli", "reconstruct", path, "--threads", str(threads), "--show", "0"]
    cmd += ["--checkpoint", checkpoint] if checkpoint else ["--no-checkpoint"]
    if not symmetries:
        cmd.append("--no-symmetries")
    return cmd + extra


def _parse(out: str, err: str) -> dict:
    """What the command printed: masters, targets, coefficients, evaluations,
    times, idle share; and the peak resident memory /usr/bin/time reports."""
    got: dict = {}
    if m := re.search(r"master integrals \((\d+)\)", out):
        got["masters"] = int(m.group(1))
    if m := re.search(r"(\d[\d,]*) targets?, (\d+) coefficients(?: that can be nonzero \(of (\d+) pairs\))?", out):
        got["targets"] = int(m.group(1).replace(",", ""))
        got["coefficients"] = int(m.group(2))
        if m.group(3):
            got["pairs"] = int(m.group(3))
    if m := re.search(r"evaluations per prime: ([\d, ]+)", out):
        got["per_prime"] = [int(x) for x in m.group(1).replace(" ", "").split(",") if x]
    if m := re.search(r"idle ([\d.]+)% of the time", out):
        got["idle"] = float(m.group(1))
    if m := re.search(r"time: learning ([\d.]+) s.*?evaluation ([\d.]+) s, reconstruction ([\d.]+) s, total ([\d.]+) s",
                      out):
        got["learning"], got["evaluation"], got["reconstruction"], got["total"] = map(float, m.groups())
    if m := re.search(r"Maximum resident set size \(kbytes\): (\d+)", err):
        got["peak_mb"] = int(m.group(1)) / 1024
    return got


def _reached(text: str) -> str:
    """How far a run that was stopped got: the learning's seconds and its last progress line."""
    said = ""
    if m := re.search(r"master integrals \((\d+)\)", text):
        said += f"; {m.group(1)} masters"
    lines = [x for x in text.splitlines() if x.startswith("[") and "learning" not in x]
    if lines:
        first = re.match(r"\[\s*([\d.]+) s\]", lines[0])
        if first:
            said += f"; learning done by {first.group(1)} s"
        said += f"; last: {lines[-1][:200]}"
    return said


def run_one(path: str, threads: int, checkpoint: bool, symmetries: bool, limit_kb: int, timeout: float,
            extra: list[str], output: str | None = None) -> dict:
    work = tempfile.mkdtemp(prefix="suite-bench-")
    cp = os.path.join(work, "run.checkpoint") if checkpoint else None
    cmd = _command(path, threads, cp, symmetries, extra)
    if output:   # the table written too, as a run for real does: its time is in the wall time
        cmd += ["-o", os.path.join(work, "table." + output)]
        # a head every format can write (tth2l_b16's underscore is a pattern in Mathematica)
        cmd += ["--head", re.sub(r"[^A-Za-z0-9]", "", os.path.basename(path).split(".")[0].split("-")[-1]) or "fam"]
    timer = ["/usr/bin/time", "-v"] if os.path.exists("/usr/bin/time") else []
    shell = f"ulimit -v {limit_kb}; exec " + " ".join(f"'{c}'" for c in timer + cmd)
    start = time.perf_counter()
    # a session of its own, so that a timeout ends the run and not only the shell
    p = subprocess.Popen(["sh", "-c", shell], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True, env={**os.environ, "PYTHONPATH": os.path.join(ROOT, "python")})
    try:
        out, err = p.communicate(timeout=timeout)
        wall = time.perf_counter() - start
        got = _parse(out, err)
        got["wall"] = wall
        if p.returncode != 0:
            last = [x for x in err.splitlines() if x.strip() and not x.startswith("\t")]
            got["failed"] = f"exit {p.returncode}: {last[-1][:120] if last else ''}"
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        got = {"failed": f"timeout after {timeout:.0f} s{_reached(out + err)}"}
    if cp:
        size = sum(os.path.getsize(cp + s) for s in ("", "-wal") if os.path.exists(cp + s))
        got["checkpoint_mb"] = size / 2**20
    shutil.rmtree(work, ignore_errors=True)
    return got


def _median(runs: list[dict], key: str):
    vals = [r[key] for r in runs if key in r]
    return statistics.median(vals) if vals else None


def _fmt(x, form: str = ".1f") -> str:
    return "-" if x is None else format(x, form)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("problems", nargs="*", default=PROBLEMS, help=f"default: {' '.join(PROBLEMS)}")
    ap.add_argument("--suite", default=SUITE, help="folder of the suite's family files (default ../shared/...)")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--checkpoint", choices=["both", "none", "on"], default="both",
                    help="runs without a checkpoint, with one, or both (default)")
    ap.add_argument("--no-symmetries", action="store_true")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--memory-limit", type=int, default=6_000_000, help="ulimit -v per run, KiB")
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--preferred", action="store_true",
                    help="reduce onto the suite's NAME.preferred masters where there is such a file")
    ap.add_argument("--output", default="m", metavar="EXT",
                    help="write the table in this format (its extension; default m), timed in the wall time; "
                         "'none': do not write it")
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []   # after --: more arguments for tarnwick reconstruct
    args = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    if not os.path.isdir(args.suite):
        print(f"{os.path.normpath(args.suite)} is absent: the suite's family files are not here, nothing to measure")
        return
    modes = {"both": [False, True], "none": [False], "on": [True]}[args.checkpoint]
    print(f"{args.threads} threads, memory limit {args.memory_limit:,} KiB, median of {args.repeat}; "
          f"symmetries {'off' if args.no_symmetries else 'on'}; suite {os.path.normpath(args.suite)}")
    print("| problem | checkpoint | targets | masters | coefficients (of pairs) | evaluations per prime | "
          "learning s | evaluation s | reconstruction s | total s | wall s | peak MB | idle % | checkpoint MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in args.problems:
        path = os.path.join(args.suite, name + ".toml")
        if not os.path.exists(path):
            print(f"| {name} | (no {name}.toml in the suite folder) |")
            continue
        preferred = os.path.join(args.suite, name + ".preferred")
        label = name
        if args.preferred and os.path.exists(preferred):
            # the same family file with the preferred masters named at its top
            with open(path) as f:
                text = f.read()
            copy = tempfile.NamedTemporaryFile("w", suffix=f"-{name}.toml", delete=False)
            copy.write(f"preferred_masters = {json.dumps(os.path.abspath(preferred))}\n" + text)
            copy.close()
            path, label = copy.name, name + " (preferred)"
        for checkpoint in modes:
            runs = [run_one(path, args.threads, checkpoint, not args.no_symmetries, args.memory_limit, args.timeout,
                            extra, None if args.output == "none" else args.output) for _ in range(args.repeat)]
            first = runs[0]
            failed = next((r["failed"] for r in runs if "failed" in r), None)
            coeffs = (f"{first['coefficients']:,}" + (f" ({first['pairs']:,})" if "pairs" in first else "")
                      if "coefficients" in first else "-")
            per_prime = ", ".join(f"{x:,}" for x in first.get("per_prime", [])) or "-"
            row = [label, "on" if checkpoint else "off", f"{first.get('targets', '-')}", f"{first.get('masters', '-')}",
                   coeffs, per_prime] + [_fmt(_median(runs, k), ".2f") for k in
                                         ("learning", "evaluation", "reconstruction", "total", "wall")] + [
                _fmt(_median(runs, "peak_mb"), ".0f"), _fmt(_median(runs, "idle")),
                _fmt(_median(runs, "checkpoint_mb"), ".0f") if checkpoint else "-"]
            print("| " + " | ".join(row) + " |" + (f" FAILED: {failed}" if failed else ""), flush=True)


if __name__ == "__main__":
    main()
