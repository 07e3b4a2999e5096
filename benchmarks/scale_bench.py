"""Evaluations on one worker, two threads and a Dask cluster of two local
processes, on a reconstruction that takes at least 30 s on one worker:

    python benchmarks/scale_bench.py [--case offshell|doublebox|sunrise] [--skip-dask]

The default case is the planar double box with one leg off shell
(p4^2 = m2), symbolic d, s, t and m2, reconstructed in all four variables
(no dimensional shortcut) and without symmetries, so that the evaluations
are many (about 3,000) and heavy; seeds from every sector with 1 dot and 2
numerators, the ten top-sector targets of the other benchmarks. `doublebox`
is the massless double box in (d, s, t) with seeds of 2 dots and 2
numerators and 36 targets: far fewer evaluations (about 1,200) for a
learning of 1.44M equations, so that the serial learning weighs more. For each set of
workers: the reconstruction stage (evaluations and interpolation, after
learning), how much of the workers' time went idle, the per-batch
costs from which the estimate for many machines in docs/scale-out.md is made, and the
share of CPU time the hypervisor gave to other guests meanwhile. Uses no
data files."""

from __future__ import annotations

import argparse
import itertools
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])

from tarnwick_family import Family, reconstruct_family  # noqa: E402
from tarnwick_workers import DaskWorkers, ThreadWorkers  # noqa: E402

from reconstruct_bench import DOUBLE_BOX, SUNRISE, cpu_ticks, steal_share, sunrise_case  # noqa: E402

DOUBLE_BOX_DST = Family(
    loops=2, externals=3, propagators=DOUBLE_BOX.propagators, masses=[0] * 9,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t"], name="planar double box")


def double_box_case():
    targets = [tuple(1 + x for x in dots) + (0, 0) for dots in itertools.product(range(3), repeat=7)
               if sum(dots) <= 2]
    # Without symmetries: with them the evaluations are seven times cheaper
    # and the run too short to measure workers on.
    return DOUBLE_BOX_DST, dict(dots=2, numerators=2, targets=targets, scaling=False, symmetries=False), \
        "(d, s, t), seeds 2 dots 2 numerators, all sectors, no symmetries; 36 targets"


DOUBLE_BOX_OFF_SHELL = Family(
    loops=2, externals=3, propagators=DOUBLE_BOX.propagators, masses=[0] * 9,
    products=[[0, "s/2", "(m2-s-t)/2"], ["s/2", 0, "t/2"], ["(m2-s-t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t", "m2"], name="planar double box, p4^2 = m2")


def off_shell_case():
    top = (1,) * 7 + (0, 0)
    targets = [top] + [tuple(2 if i == a else x for i, x in enumerate(top)) for a in range(7)]
    targets += [top[:7] + (-1, 0), top[:7] + (0, -1)]
    return DOUBLE_BOX_OFF_SHELL, dict(dots=1, numerators=2, targets=targets, scaling=False, symmetries=False), \
        "(d, s, t, m2), seeds 1 dot 2 numerators, all sectors, no symmetries; 10 targets"


CASES = {"offshell": off_shell_case, "doublebox": double_box_case, "sunrise": lambda: sunrise_case()[:2] + ("(d, pp); 350 targets",)}


def run(case: str, label: str, workers) -> dict:
    family, settings, what = CASES[case]()
    ticks = cpu_ticks()
    start = time.perf_counter()
    table = reconstruct_family(family, workers=workers, **settings)
    total = time.perf_counter() - start
    steal = steal_share(ticks, cpu_ticks())
    st = table.stats
    stage = st.wall_seconds
    batches = max(1, st.batches)
    row = dict(label=label, what=what, learning=table.seconds["learning"], stage=stage, total=total,
               evaluations=st.computed, idle=st.idle_share, workers=st.workers,
               batch=st.computed / batches, batch_s=st.busy_seconds / batches,
               components=st.components, variables=st.variables,
               interpolation=st.reconstruction_seconds, table=table)
    print(f"| {family.name}, {what} | {label} | {row['learning']:.2f} s | {stage:.2f} s | {total:.2f} s | "
          f"{st.computed} | {100 * st.idle_share:.1f}% | {row['batch']:.1f} points, {1000 * row['batch_s']:.1f} ms "
          f"on the worker | {steal} |", flush=True)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", choices=sorted(CASES), default="offshell")
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    print("| family | workers | learning | reconstruction stage | total | evaluations | idle | per batch "
          "| CPU stolen |")
    print("|---|---|---|---|---|---|---|---|---|")
    rows = [run(args.case, "1 thread", ThreadWorkers(1)), run(args.case, "2 threads", ThreadWorkers(2))]
    if not args.skip_dask:
        cluster = DaskWorkers(local=2)
        try:
            rows.append(run(args.case, "Dask, 2 local processes", cluster))
        finally:
            cluster.close()
    one = rows[0]
    for r in rows[1:]:
        same = r["table"].table == one["table"].table
        print(f"{r['label']}: reconstruction stage {one['stage'] / r['stage']:.2f}x faster than 1 thread, "
              f"end to end {one['total'] / r['total']:.2f}x; same table: {same}")
    # What one batch costs, for the estimate at many workers: points in, values out.
    r = rows[0]
    print(f"per batch: {r['batch']:.1f} points of {r['variables']} variables ({8 * r['batch'] * r['variables']:.0f} "
          f"bytes) out, {r['components']} values per point ({8 * r['batch'] * r['components']:.0f} bytes) back, "
          f"{1000 * r['batch_s']:.1f} ms of work; interpolation {r['interpolation']:.2f} s in all")


if __name__ == "__main__":
    main()
