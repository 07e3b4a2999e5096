"""End-to-end analytic reductions (IBP generation, learning, evaluation,
reconstruction) on the benchmark families:

    python benchmarks/reconstruct_bench.py [--family box|sunrise|doublebox] [--threads N]

For each family: variables, largest degrees, evaluations per prime, primes,
the dense bound (unknown coefficients of the largest function: the fewest
evaluations any dense method needs per prime), the time spent learning
(with generation; and of it, finding the sectors and their symmetry
relations), evaluating and reconstructing, and the share of the
machine's CPU time that the hypervisor gave to other guests meanwhile
("CPU stolen": on a shared virtual machine the figures grow with it). Uses
no data files."""

from __future__ import annotations

import argparse
import itertools
import time

from tarnwick_family import Family, reconstruct_family

BOX = Family(
    loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
    masses=[0] * 4, products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
    dimension="d", variables=["d", "s", "t"], name="one-loop box")

SUNRISE = Family(
    loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
    masses=[2, 11, 13, 0, 0], products=[["pp"]], dimension="d", variables=["d", "pp"], name="two-loop sunrise")

DOUBLE_BOX = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9, products=[[0, "1/2", "-(1+t)/2"], ["1/2", 0, "t/2"], ["-(1+t)/2", "t/2", 0]],
    dimension="d", variables=["d", "t"], name="planar double box at s = 1")


def box_case():
    targets = [e for e in itertools.product(range(1, 8), repeat=4) if sum(e) - 4 <= 6]
    return BOX, dict(top=(1, 1, 1, 1), dots=7, numerators=1, targets=targets), "seeds 7 dots 1 numerator; 210 targets"


def sunrise_case():
    targets = [e + n for e in itertools.product(range(1, 6), repeat=3) if sum(e) - 3 <= 4
               for n in ((-a, -b) for a in range(4) for b in range(4) if a + b <= 3)]
    return SUNRISE, dict(top=(1, 1, 1, 0, 0), dots=5, numerators=4, targets=targets), \
        "seeds 5 dots 4 numerators; 350 targets"


def double_box_case():
    top = (1, 1, 1, 1, 1, 1, 1, 0, 0)
    targets = [top]
    for a in range(7):
        targets.append(tuple(2 if i == a else x for i, x in enumerate(top)))
    for a in (7, 8):
        targets.append(tuple(-1 if i == a else x for i, x in enumerate(top)))
    return DOUBLE_BOX, dict(dots=1, numerators=1, targets=targets), "seeds 1 dot 1 numerator, all sectors; 10 targets"


CASES = {"box": box_case, "sunrise": sunrise_case, "doublebox": double_box_case}


def cpu_ticks():
    """(busy, stolen) CPU ticks of the whole machine so far (Linux), or None.
    On a shared virtual machine the hypervisor may run other guests on our
    cores: that time is "steal", and it slows every figure here."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    return sum(fields[:3]) + sum(fields[5:7]), fields[7] if len(fields) > 7 else 0


def steal_share(before, after) -> str:
    if before is None or after is None:
        return "n/a"
    busy, stolen = after[0] - before[0], after[1] - before[1]
    return f"{stolen / max(1, busy + stolen):.0%}"


def run(name, threads):
    family, settings, what = CASES[name]()
    ticks = cpu_ticks()
    start = time.perf_counter()
    table = reconstruct_family(family, threads=threads, **settings)
    total = time.perf_counter() - start
    steal = steal_share(ticks, cpu_ticks())
    st, sec = table.stats, table.seconds
    print(f"| {family.name}, ({', '.join(family.variables)}), {what} | {len(table.targets)} x {len(table.masters)} | "
          f"{st.max_num_degree} / {st.max_den_degree} | {', '.join(map(str, st.evaluations))} | "
          f"{len(st.primes)} | {st.dense_bound} | {sec['learning']:.3f} s | {sec['symmetries']:.3f} s | "
          f"{sec['evaluation']:.3f} s | "
          f"{sec['reconstruction']:.3f} s | {total:.3f} s | {steal} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--family", choices=sorted(CASES), action="append")
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()
    print("| family, variables, seeds, targets | targets x masters | max degrees num / den | evaluations per prime "
          "| primes | dense bound | learning | of it symmetries | evaluation | reconstruction | total | CPU stolen |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in args.family or ["box", "sunrise", "doublebox"]:
        run(name, args.threads)


if __name__ == "__main__":
    main()
