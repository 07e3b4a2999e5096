"""Benchmarks: tarnwick's two engines side by side with python-flint's dense
rref, sympy's sparse rref and Python's own floor, on IBP-like workloads from
10^3 to 10^6 equations and on the real systems in ../shared/data when present.

    python benchmarks/run.py [--sizes 1000,3000,...] [--limit SECONDS]

Every measurement runs in a fresh subprocess (so peak memory is its own), with
a time limit per run (default 60 s); a solver that exceeds it is not run at
larger sizes. Writes benchmarks/results/table.md, results.json and
scaling.png (log-log time against size). Needs `pip install '.[bench]'`; the
C++ harness (core split of the simplest-first engine) is built with CMake into
build/bench when CMake is available.
"""

from __future__ import annotations

import argparse
import json
import os
import pickle
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "results")
CACHE = os.path.join(RESULTS, "cache")
CORE_BENCH = os.path.join(ROOT, "build", "bench", "core_bench")
P = 1000003

SOLVERS = ["reduce_ibps", "round_engine", "flint_dense", "sympy_sparse", "python_floor"]
DEFAULT_SIZES = [1000, 3000, 10000, 30000, 100000, 300000, 1000000]


def workload(name: str):
    """Equations of a workload: 'lattice-N' (generated, cached) or 'shared-NAME'."""
    sys.path.insert(0, HERE)
    import workloads

    if name.startswith("shared-"):
        return workloads.shared_system(name[len("shared-"):])
    os.makedirs(CACHE, exist_ok=True)
    path = os.path.join(CACHE, name + ".pickle")
    if os.path.exists(path):
        with open(path, "rb") as f:
            return pickle.load(f)
    eqs = workloads.lattice_system(int(name.split("-")[1]))
    with open(path, "wb") as f:
        pickle.dump(eqs, f, protocol=pickle.HIGHEST_PROTOCOL)
    return eqs


def rss_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def reset_peak() -> None:
    """Starts a new peak-RSS measurement (Linux: VmHWM restarts from the current RSS)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def peak_mb() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def repeated(call, budget: float = 30.0, most: int = 3):
    """Runs `call` up to `most` times while the runs so far and one more fit
    in `budget` seconds; returns the last result and every wall time. Only one
    result is alive at a time, so peak memory is that of a single call."""
    times = []
    result = None
    while True:
        result = None
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        if len(times) >= most or sum(times) + times[-1] > budget:
            return result, times


def run_one(solver: str, name: str) -> dict:
    """Runs in the worker subprocess: one solver on one workload."""
    eqs = workload(name)
    columns = sorted({k for e in eqs for k in e})
    import tarnwick

    base = rss_mb()
    reset_peak()

    start = time.perf_counter()
    extra = {}
    times = None
    if solver == "reduce_ibps":
        rows, times = repeated(lambda: tarnwick.reduce_ibps(eqs, False))
        extra["rows"] = len(rows)
    elif solver == "round_engine":
        rows, times = repeated(
            lambda: tarnwick.gauss_bwd_elim(tarnwick.gauss_fwd_elim(tarnwick.ibps_to_blocks(eqs), False), False)
        )
        extra["rows"] = len(rows)
    elif solver == "flint_dense":
        import flint

        col = {k: i for i, k in enumerate(columns)}
        m = flint.nmod_mat(len(eqs), len(columns), P)
        for r, e in enumerate(eqs):
            for k, v in e.items():
                m[r, col[k]] = v % P
        _, rank = m.rref()
        extra["rows"] = rank
    elif solver == "sympy_sparse":
        from sympy.polys.domains import GF
        from sympy.polys.matrices import DomainMatrix

        K = GF(P)
        col = {k: i for i, k in enumerate(columns)}
        sdm = {r: {col[k]: K(v % P) for k, v in e.items() if v % P} for r, e in enumerate(eqs)}
        dm = DomainMatrix(sdm, (len(eqs), len(columns)), K)
        _, pivots = dm.rref()
        extra["rows"] = len(pivots)
    elif solver == "python_floor":
        # Python's own floor: copy the input, and build a result of the solved size
        rows = tarnwick.reduce_ibps(eqs, False)
        reset_peak()
        start = time.perf_counter()
        copied = [dict(e) for e in eqs]
        copy_seconds = time.perf_counter() - start
        rebuilt = [(k, dict(r)) for k, r in rows]
        extra["copy_seconds"] = copy_seconds
        extra["build_seconds"] = time.perf_counter() - start - copy_seconds
    seconds = time.perf_counter() - start
    if times is not None:
        # The two engines: the median of up to three calls in this process.
        seconds = sorted(times)[len(times) // 2]
        extra["all_seconds"] = times
    peak = peak_mb()
    terms = sum(len(e) for e in eqs)
    return {
        "solver": solver,
        "workload": name,
        "equations": len(eqs),
        "integrals": len(columns),
        "terms": terms,
        "seconds": seconds,
        "peak_mb_over_input": max(0.0, peak - base),
        "input_mb": base,
        "terms_per_second": terms / seconds if seconds > 0 else None,
        **extra,
    }


def core_split(name: str) -> dict | None:
    """Core timings of the simplest-first engine from the C++ harness."""
    if not os.path.exists(CORE_BENCH):
        return None
    eqs = workload(name)
    path = os.path.join(CACHE, name + ".eqs")
    if not os.path.exists(path):
        with open(path, "w") as f:
            for e in eqs:
                f.write(" ".join(f"{k}:{v}" for k, v in e.items()) + "\n")
    with open(path) as f:
        out = subprocess.run([CORE_BENCH, "fast"], stdin=f, capture_output=True, text=True).stdout
    # "simplest first: T s (setup a, forward b, back c, finish d), R rows, N terms touched"
    try:
        head, rest = out.split("(", 1)
        total = float(head.split(":")[1].split()[0])
        parts = dict(p.strip().split(" ") for p in rest.split(")")[0].split(","))
        touched = int(rest.split(")")[1].split(",")[2].split()[0])
    except (IndexError, ValueError):
        return None
    return {"core_seconds": total, **{k: float(v) for k, v in parts.items()}, "terms_touched": touched}


def build_core_bench() -> None:
    # The harnesses are plain C++ over the core: no Python or pybind11 needed.
    cmake = shutil.which("cmake", path=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    if cmake is None:
        print("note: cmake is absent; the C++ harness columns stay empty")
        return
    generator = ["-G", "Ninja"] if shutil.which("ninja", path=os.path.dirname(sys.executable)) else []
    subprocess.run(
        [cmake, "-S", ROOT, "-B", os.path.join(ROOT, "build", "bench"), *generator, "-DTARNWICK_BENCHMARKS=ON",
         "-DCMAKE_BUILD_TYPE=Release"],
        check=False, capture_output=True,
    )
    subprocess.run([cmake, "--build", os.path.join(ROOT, "build", "bench"), "--target", "core_bench", "family_bench"],
                   check=False, capture_output=True)


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--worker":
        print(json.dumps(run_one(sys.argv[2], sys.argv[3])))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)))
    parser.add_argument("--limit", type=float, default=60.0, help="seconds per run")
    args = parser.parse_args()
    os.makedirs(RESULTS, exist_ok=True)
    build_core_bench()

    names = [f"lattice-{n}" for n in map(int, args.sizes.split(","))]
    for shared in ["sunrise", "doublebox"]:
        sys.path.insert(0, HERE)
        import workloads

        if os.path.exists(os.path.join(workloads.SHARED, f"{shared}.eqs.gz")):
            names.append(f"shared-{shared}")
        else:
            print(f"note: ../shared/data/{shared}.eqs.gz is absent; skipping that system")

    results = []
    given_up: set[str] = set()
    for name in names:
        workload(name)  # generate and cache outside the timed runs
        for solver in SOLVERS:
            if solver in given_up and name.startswith("lattice"):
                continue
            try:
                proc = subprocess.run(
                    [sys.executable, __file__, "--worker", solver, name],
                    capture_output=True, text=True, timeout=args.limit,
                )
            except subprocess.TimeoutExpired:
                print(f"{name:18} {solver:14} over {args.limit:.0f} s: not run at larger sizes")
                given_up.add(solver)
                results.append({"solver": solver, "workload": name, "timeout": args.limit})
                continue
            if proc.returncode != 0:
                print(f"{name:18} {solver:14} failed: {proc.stderr.strip().splitlines()[-1:]}")
                given_up.add(solver)
                continue
            r = json.loads(proc.stdout)
            if solver == "reduce_ibps":
                split = core_split(name)
                if split:
                    r.update(split)
                    r["boundary_seconds"] = max(0.0, r["seconds"] - split["core_seconds"])
            results.append(r)
            print(f"{name:18} {solver:14} {r['seconds']:9.3f} s  peak +{r['peak_mb_over_input']:8.1f} MB"
                  f"  (input {r['input_mb']:.0f} MB)", flush=True)
    with open(os.path.join(RESULTS, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    write_table(results)
    plot(results)


def write_table(results: list[dict]) -> None:
    by = {}
    for r in results:
        by.setdefault(r["workload"], {})[r["solver"]] = r
    lines = [
        "| workload | equations | terms | reduce_ibps | round engine | FLINT dense | sympy sparse | Python floor | reduce_ibps peak MB (input MB) | core split: setup / forward / back / finish | boundary |",
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]

    def cell(r):
        if r is None:
            return "-"
        if "timeout" in r:
            return f"> {r['timeout']:.0f} s"
        return f"{r['seconds']:.3f} s"

    for name, row in by.items():
        any_r = next((r for r in row.values() if "equations" in r), None)
        if any_r is None:
            continue
        fast = row.get("reduce_ibps", {})
        split = (f"{fast['setup']:.3f} / {fast['forward']:.3f} / {fast['back']:.3f} / {fast['finish']:.3f}"
                 if "setup" in fast else "-")
        boundary = f"{fast['boundary_seconds']:.3f} s" if "boundary_seconds" in fast else "-"
        peak = f"{fast['peak_mb_over_input']:.0f} ({fast['input_mb']:.0f})" if "input_mb" in fast else "-"
        lines.append(
            f"| {name} | {any_r['equations']} | {any_r['terms']} | " + " | ".join(cell(row.get(s)) for s in SOLVERS)
            + f" | {peak} | {split} | {boundary} |"
        )
    with open(os.path.join(RESULTS, "table.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def plot(results: list[dict]) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed; no plot")
        return
    fig, ax = plt.subplots(figsize=(7, 5))
    for solver in SOLVERS:
        pts = sorted((r["equations"], r["seconds"]) for r in results
                     if r["solver"] == solver and r["workload"].startswith("lattice") and "seconds" in r)
        if pts:
            ax.plot(*zip(*pts), marker="o", label=solver)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("equations (IBP-like lattice workload)")
    ax.set_ylabel("wall time [s]")
    ax.set_title("tarnwick and peers over GF(1000003)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(RESULTS, "scaling.png"), dpi=120)


if __name__ == "__main__":
    main()
