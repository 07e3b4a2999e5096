"""Evaluations per prime of the dense grid with and without per-variable
degree caps on a suite problem, and the tables of both runs compared.

    python benchmarks/grid_caps_bench.py                   # diamond2l
    python benchmarks/grid_caps_bench.py box1l --threads 4 --repeat 3
    python benchmarks/grid_caps_bench.py --caps 20,20,9    # bounds given by hand
    python benchmarks/grid_caps_bench.py --no-factors      # the caps alone

The reconstruction does not know the per-variable degrees by itself yet: this
script runs `tarnwick reconstruct` in-process once without caps, takes each
variable's highest numerator or denominator degree over every coefficient
from the first prime's images (or --caps), and runs again with the dense
grid given those caps (x_1's is not used: the line's own direction is never
capped). Both tables are written as JSON and must agree. The family files
are read from ../shared/benchmarks/ibp-suite; a clone of the project alone
does not have them, and the script says so.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import re
import statistics
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "..", "shared", "benchmarks", "ibp-suite")
sys.path.insert(0, os.path.join(ROOT, "python"))


def _run(path: str, out: str, threads: int, caps: list[int] | None, factors: bool = True):
    """(seconds, printed text, per-variable highest degrees seen at the first prime) of one run."""
    from tarnwick_cli.main import run_reconstruct
    from tarnwick_reconstruct import dense_grid

    original = dense_grid._images_mod
    seen: list[list[int]] = []

    def images_mod(*args, **kwargs):
        if caps is not None:
            kwargs["caps"] = caps
        if not factors:   # the denominators' one-variable factors left in
            kwargs["rng"] = None
        images = original(*args, **kwargs)
        if not seen:   # the first prime's images: every coefficient's degrees
            top = np.zeros(len(caps) if caps else 0, dtype=np.int64)
            for im in images.values():
                for exps in (im.num_exps, im.den_exps):
                    if len(exps):
                        m = exps.max(axis=0)
                        top = m if len(top) == 0 else np.maximum(top, m)
            seen.append([int(x) for x in top])
        return images

    dense_grid._images_mod = images_mod
    text = io.StringIO()
    try:
        start = time.perf_counter()
        with contextlib.redirect_stdout(text):
            code = run_reconstruct([path, "-o", out, "--threads", str(threads), "--show", "0", "-q",
                                    "--no-checkpoint"])
        seconds = time.perf_counter() - start
    finally:
        dense_grid._images_mod = original
    if code != 0:
        raise SystemExit(f"{path}: the run failed:\n{text.getvalue()}")
    return seconds, text.getvalue(), seen[0] if seen else []


def _evaluations(text: str) -> str:
    m = re.search(r"evaluations per prime: ([0-9, ]+)", text)
    return m.group(1).strip() if m else "?"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("problem", nargs="?", default="diamond2l")
    ap.add_argument("--suite", default=SUITE)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=1, help="runs of each kind (the median time is shown)")
    ap.add_argument("--no-factors", action="store_true",
                    help="both runs without dividing out the denominators' one-variable factors")
    ap.add_argument("--caps", help="per-variable degree bounds, comma-separated (default: from the uncapped run)")
    args = ap.parse_args()
    path = os.path.join(args.suite, args.problem + ".toml")
    if not os.path.exists(path):
        raise SystemExit(f"{path} is absent: the suite's family files are in ../shared/benchmarks/ibp-suite "
                         f"(not part of a clone of the project); give --suite")
    with tempfile.TemporaryDirectory() as tmp:
        plain, capped = os.path.join(tmp, "plain.json"), os.path.join(tmp, "capped.json")
        times, text, degrees = [], "", []
        for _ in range(args.repeat):
            seconds, text, degrees = _run(path, plain, args.threads, None, not args.no_factors)
            times.append(seconds)
        caps = [int(x) for x in args.caps.split(",")] if args.caps else degrees
        print(f"{args.problem}: per-variable degrees at the first prime {degrees}, caps {caps}")
        print(f"  uncapped: evaluations per prime {_evaluations(text)}; "
              f"median {statistics.median(times):.2f} s of {len(times)}")
        times = []
        for _ in range(args.repeat):
            seconds, text, _ = _run(path, capped, args.threads, caps, not args.no_factors)
            times.append(seconds)
        print(f"  capped:   evaluations per prime {_evaluations(text)}; "
              f"median {statistics.median(times):.2f} s of {len(times)}")
        with open(plain) as f, open(capped) as g:
            same = json.load(f)["table"] == json.load(g)["table"]
        print(f"  tables {'identical' if same else 'DIFFER'}")
        if not same:
            raise SystemExit(1)


if __name__ == "__main__":
    main()
