"""The probe line of the homogenised grids: the line at node 0 (or any line
object with the same attributes: prime, shift, grid, ts and line(begin,
end)), interpolated by Thiele's continued fraction from ever longer runs of
its points until every function's total degrees are confirmed."""

from __future__ import annotations

import numpy as np

import tarnwick
from tarnwick_reconstruct.errors import ReconstructionError, _show
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.grid_choices import _Choices, _whole_batches
from tarnwick_reconstruct.interpolation import _Unlucky


def _probe(ev: Evaluations, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
           probe_hint: int) -> tuple[list[int], np.ndarray, np.ndarray] | None:
    """The probe line at node 0 of the dense grid: (todo, degrees (C, 2), its
    values); None when some denominator vanishes at the shift."""
    prime, ts = ch.prime, ch.ts
    sel = None if todo is None else np.asarray(todo, dtype=np.intp)

    def values(req):
        v, status = req.result()
        if np.any(status != 0):
            raise _Unlucky()
        # every component in order (the first prime's): no copy (box2l: 8.8 s of 160,546 columns)
        every = sel is None or (len(sel) == v.shape[1] and (len(sel) == 0 or (sel[0] == 0 and bool(np.all(np.diff(sel) == 1)))))
        return np.ascontiguousarray(v if every else v[:, sel])

    have, collected, g = 0, [], None
    want = _whole_batches(max(2 * check + 4, probe_hint), ev.lanes, len(ts))
    while True:
        collected.append(values(ev.request(ch.line(have, want), prime)))
        have = want
        if g is None:
            if todo is None:
                todo = list(range(ev.components or 0))
                sel = np.asarray(todo, dtype=np.intp)
                collected = [np.ascontiguousarray(c[:, sel]) for c in collected]
            g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
        status = g.probe(np.concatenate(collected), check)
        if np.any(status == 2):
            return None
        if not np.any(status == 1):
            break
        if have == len(ts):
            left = [todo[i] for i in np.nonzero(status == 1)[0]]
            reason = (f"no rational function of total degree up to {max_degree} fits them (raise max_degree, "
                      f"or the black box is not a rational function)")
            raise ReconstructionError(f"components {_show(left)} are not done: {reason}", left, reason)
        want = _whole_batches(max(have + 4, have * 3 // 2), ev.lanes, len(ts))
    g.fix_degrees()   # the levels' plan is the dense grid's, which may not fit in memory
    return todo, np.asarray(g.degrees), np.concatenate(collected)
