"""Evaluations per prime of a family, dense grid against sparse
interpolation: the planar double box with one leg off shell in all four
variables (d, s, t, m2), the case of scale_bench.py (seeds of 1 dot and 2
numerators, no symmetries, ten top-sector targets).

    python benchmarks/sparse_family_bench.py [--threads 4]

Prints, per path, the evaluations of each prime, the reconstruction stage's
time and whether both paths give the same table. Uses no data files."""

from __future__ import annotations

import argparse
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])

from tarnwick_family import reconstruct_family  # noqa: E402

from scale_bench import off_shell_case  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=4)
    args = ap.parse_args()
    family, settings, what = off_shell_case()
    tables = {}
    for how in ("dense", "sparse"):
        began = time.perf_counter()
        table = reconstruct_family(family, workers=args.threads, interpolation=how, seed=1, **settings)
        st = table.stats
        tables[how] = table.table
        terms = max((len(f.numerator) + len(f.denominator) for row in table.table.values() for f in row.values()),
                    default=0)
        print(f"{family.name}, {what}: {how}: {st.components} functions in {st.variables} variables, "
              f"degrees {st.max_num_degree}/{st.max_den_degree}, most terms {terms}, evaluations per prime {st.evaluations}, "
              f"stage {st.wall_seconds:.1f} s, total {time.perf_counter() - began:.1f} s", flush=True)
    print("same table:", tables["dense"] == tables["sparse"])


if __name__ == "__main__":
    main()
