"""Entry point of the ``tarnwick`` command."""

from __future__ import annotations

import argparse
import sys
import time
from importlib import resources

import tarnwick

from tarnwick_cli.eqfile import EquationFileError, format_equation, read_equations, write_lines_atomically

EXAMPLE = "bubble.eqs"


def summarize(equations: list[dict[int, int]], rows: list[tuple[int, dict[int, int]]]) -> dict[str, object]:
    """Counts of a solve: equations, distinct integrals, reduced integrals and
    the master integrals (indices left in the rows without a pivot of their own)."""
    integrals = set()
    for eq in equations:
        integrals.update(eq)
    pivots = {pivot for pivot, eq in rows if eq}
    masters = set()
    for _, eq in rows:
        masters.update(k for k in eq if k not in pivots)
    # Integrals no equation relates to any other stay unreduced too.
    masters.update(i for i in integrals if i not in pivots)
    return {
        "equations": len(equations),
        "integrals": len(integrals),
        "reduced": len(pivots),
        "masters": sorted(masters),
    }


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tarnwick",
        description="Reduce a system of IBP equations over the field of order 1000003. "
        "With no file, solves the example system shipped with the package.",
        epilog="File format: one equation per line as whitespace-separated index:coefficient pairs; "
        "'#' starts a comment line; '.gz' files are read and written compressed.",
    )
    parser.add_argument("file", nargs="?", help="equation file to solve (default: the shipped example)")
    parser.add_argument("-o", "--output", help="write the reduced rows to this file, in the same format")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress text")
    return parser


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        if args.file is None:
            with resources.as_file(resources.files("tarnwick_cli") / "data" / EXAMPLE) as path:
                source = f"example system {EXAMPLE}"
                equations = read_equations(str(path))
        else:
            source = args.file
            equations = read_equations(args.file)
    except EquationFileError as e:
        print(f"tarnwick: error: {e}", file=sys.stderr)
        return 2

    print(f"Solving {source}: {len(equations)} equations", flush=True)
    start = time.perf_counter()
    rows = tarnwick.solve_ibps(equations, not args.quiet)
    elapsed = time.perf_counter() - start
    if not args.quiet:
        print(flush=True)

    s = summarize(equations, rows)
    masters = s["masters"]
    shown = " ".join(str(m) for m in masters[:20]) + (" ..." if len(masters) > 20 else "")
    print(f"equations:        {s['equations']}")
    print(f"integrals:        {s['integrals']}")
    print(f"reduced:          {s['reduced']}")
    print(f"master integrals: {len(masters)}: {shown}")
    print(f"time:             {elapsed:.3f} s")

    if args.output:
        try:
            write_lines_atomically(args.output, (format_equation(eq) for _, eq in rows if eq))
        except EquationFileError as e:
            print(f"tarnwick: error: {e}", file=sys.stderr)
            return 2
        print(f"rows written to {args.output}")
    return 0
