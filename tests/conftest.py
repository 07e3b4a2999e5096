"""Shared helpers: a subprocess runner for progress text and an independent
reduced-row-echelon oracle (python-flint's nmod_mat over the same prime)."""

from __future__ import annotations

import signal
import subprocess
import sys
import textwrap

import pytest

# A suite started with SIGINT ignored (a background job of a script, `pytest &`)
# hands the ignoring on to every command it starts, and Python keeps an
# ignored SIGINT ignored: the tests that stop a run by SIGINT would see it run
# to the end. The suite takes SIGINT back, as a terminal's foreground job has
# it, so that the commands it starts have the default disposition.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

P = 1000003


def run_python(code: str) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter and returns the finished process
    (stdout and stderr as bytes)."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        timeout=120,
    )


def progress_of(call: str) -> tuple[bytes, str]:
    """Standard output of `call` (an expression using the module `t`) and the
    repr of its result (or of the exception it raised), from a subprocess."""
    proc = run_python(
        f"""
        import sys, tarnwick as t
        try:
            r = repr({call})
        except Exception as e:
            r = type(e).__name__ + ': ' + str(e)
        sys.stderr.write(r)
        """
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout, proc.stderr.decode()


def rref_oracle(equations: list[dict[int, int]]) -> list[tuple[int, dict[int, int]]]:
    """The rows the solver must return: the reduced row echelon form of the
    system over GF(P), columns in ascending index order, zero rows left out,
    rows in descending pivot order. The row of pivot k keeps the coefficients of
    the first input equation (reduced into the field) whose leading index is k
    when that equation holds no other pivot index; every other row is scaled to
    leading coefficient 1."""
    flint = pytest.importorskip("flint")
    reduced = [{k: v % P for k, v in eq.items() if v % P} for eq in equations]
    columns = sorted({k for eq in reduced for k in eq})
    if not columns or not any(reduced):
        return []
    col = {k: i for i, k in enumerate(columns)}
    rows = [eq for eq in reduced if eq]
    entries = [0] * (len(rows) * len(columns))
    for r, eq in enumerate(rows):
        for k, v in eq.items():
            entries[r * len(columns) + col[k]] = v
    m, rank = flint.nmod_mat(len(rows), len(columns), entries, P).rref()
    result = []
    pivots = set()
    for r in range(rank):
        row = {columns[c]: int(m[r, c]) for c in range(len(columns)) if int(m[r, c])}
        pivot = min(row)
        pivots.add(pivot)
        result.append((pivot, row))
    first_with_lead: dict[int, dict[int, int]] = {}
    for eq in rows:
        first_with_lead.setdefault(min(eq), eq)
    out = []
    for pivot, row in result:
        eq = first_with_lead.get(pivot)
        if eq is not None and not (set(eq) & pivots) - {pivot}:
            row = dict(sorted(eq.items()))
        out.append((pivot, row))
    out.sort(key=lambda pr: -pr[0])
    return out
