"""The JSON document `tarnwick family -o FILE.json` writes, streamed.

A large family's table has a million entries: the document is written one
table entry per line as it is produced, never held as one string, so that
memory stays at the size of the reduction itself. It is the same JSON value
as the whole document made at once (`family_document`):

    {"family": ..., "point": {...} (with --at), "prime": ..., "masters": [...], "edge_masters": [...],
     "master_advice": ..., "sectors": {...} (with symmetries),
     "table": [{"integral": [...], "complete": bool, "expression": [[master, c], ...]}, ...],
     "targets": [{"integral", "complete", "advice", "master", "edge_master"}, ...]}
"""

from __future__ import annotations

import json
from typing import Callable, Iterator, Sequence

FIELD_PRIME = 1000003


def _head(name: str, red, symmetries: bool, point=None) -> dict:
    head = {
        "family": name,
        **({"point": {v: str(x) for v, x in point.items()}} if point is not None else {}),
        "prime": FIELD_PRIME,
        "masters": [list(m) for m in red.masters],
        "edge_masters": [list(m) for m in red.edge_masters],
        "master_advice": red.master_advice,
    }
    if symmetries:
        head["sectors"] = {"unique": [list(x) for x in red.unique_sectors],
                           "mapped": [[list(a), list(b)] for a, b in red.mapped_sectors.items()],
                           "zero": [list(x) for x in red.zero_sectors]}
    return head


def _entry(red, integral, expression) -> dict:
    return {"integral": list(integral), "complete": red.entry_complete[integral],
            "expression": [[list(m), c] for m, c in expression.items()]}


def _targets(red, targets: Sequence) -> list[dict]:
    edge = set(red.edge_masters)
    return [{"integral": list(t), "complete": red.complete[t], "advice": red.advice[t],
             "master": t in red.masters, "edge_master": t in edge} for t in targets]


def family_document(name: str, red, targets: Sequence, symmetries: bool, point=None) -> dict:
    """The whole document as one value (for small tables and for tests)."""
    return {**_head(name, red, symmetries, point),
            "table": [_entry(red, k, v) for k, v in red.table.items()],
            "targets": _targets(red, targets)}


def family_document_lines(name: str, red, targets: Sequence, symmetries: bool,
                          report: Callable[[int, int], None] | None = None, every: int = 20000,
                          point=None) -> Iterator[str]:
    """The document as lines: the head, one line per table entry, the
    targets; point: the values of the variables (--at), if any. report(entries written, all entries) is called at the start,
    every `every` entries and at the end, for a table of `every` entries or
    more."""
    head = json.dumps(_head(name, red, symmetries, point))
    yield head[:-1] + ', "table": ['
    total = len(red.table)
    if total < every:
        report = None   # written in a moment: nothing to show
    if report is not None:
        report(0, total)
    # Each entry is what json.dumps(_entry(...)) writes, put together from
    # the text of each integral (most recur in many entries, each is turned
    # into text once): several times faster than building the dicts.
    texts: dict = {}

    def text(e) -> str:
        t = texts.get(e)
        if t is None:
            t = texts[e] = "[" + ", ".join(map(str, e)) + "]"
        return t
    complete = red.entry_complete
    for i, (k, v) in enumerate(red.table.items(), 1):
        terms = ", ".join(f"[{text(m)}, {c}]" for m, c in v.items())
        yield (f'{{"integral": {text(k)}, "complete": {"true" if complete[k] else "false"}, '
               f'"expression": [{terms}]}}' + ("," if i < total else ""))
        if report is not None and i % every == 0:
            report(i, total)
    if report is not None:
        report(total, total)
    yield '], "targets": ' + json.dumps(_targets(red, targets)) + "}"
