"""Sparse interpolation over one prime along homogenised lines.

Points are x = s + t (1, w_1, ..., w_r), r = n - 1, as on the dense grid.
Along each line, with the total degrees (dn, dd) of a function known from
the probe line, dn + dd + 1 values fix
    f = (A_0(w) + A_1(w) t + ...) / (1 + B_1(w) t + ...),
whose coefficients A_k, B_k are polynomials in w of degree at most k: the
homogeneous degree-k parts of N(s + y) and D(s + y), divided by D(s) and
taken at y = (1, w). Each of them is interpolated by Zippel's method, one
variable at a time: the terms in w_1 .. w_{v-1} known at the anchor
w_{v..r} = c, the next variable's values b_0 = c_v, b_1, ... are taken in
turn; at each the coefficients of the known terms come from one transposed
Vandermonde solve over the points (alpha_1^i, ..., alpha_{v-1}^i, b_j,
c_{v+1}, ...), i < terms, and Newton's formula in w_v stops once `check`
further values agree (or the degree bound is reached: its total degree, and
its function's degree in x_{v+1} from lines parallel to the axes, see
variable_degrees.py). The factors of a denominator in one variable alone,
read off the same lines (variable_factors.py), are divided out first: what
is interpolated is h = f * M, of lower denominator degree, and M is
multiplied back into each denominator at the end. Every coefficient of
every function is interpolated from the same points, so a point costs one
line however many functions read it; the number of lines at each step is
what the function with the most terms needs.

The cost follows the terms of the shifted coefficients (the monomials below
the terms of N and D), not the dense count of monomials of the total degree:
in four or more variables of unequal degrees that is far fewer points.

The coefficients' state, the solves and the Newton steps are the core's
(tarnwick._ZippelInterpolation), as are the line fits (tarnwick._fit_lines,
only for the components an open coefficient reads at that row) and the
functions' assembly. With several workers the lines of the next steps are
asked for in chunks of about _CHUNK_POINTS points while a step is solved,
_AHEAD_BATCHES of the workers' batches ahead, never more steps than an open
coefficient may still take in the variable.
"""

from __future__ import annotations

import random
import time
from typing import Callable

import numpy as np

import tarnwick
from tarnwick_reconstruct.dense_grid import DenseGrid, _probe_hint
from tarnwick_reconstruct.grid_choices import _Choices, _whole_batches
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.interpolation import _dense_bound, _Image, _images_of, _Unlucky
from tarnwick_reconstruct.stats import ReconstructionStats
from tarnwick_reconstruct.variable_degrees import axis_lines, line_degrees
from tarnwick_reconstruct.probe_line import _probe
from tarnwick_reconstruct.variable_factors import Factors, checked_factors as _checked_factors, multiply, one_variable_factors


def _line_points(ch: _Choices, ws: list[list[int]], count: int) -> np.ndarray:
    """count points s + t_j (1, w) of each line, line-major, shape (lines * count, n)."""
    p, s, ts = ch.prime, ch.shift, ch.ts[:count]
    n = len(s)
    out = np.empty((len(ws) * count, n), dtype=np.uint64)
    rows = []
    for w in ws:
        direction = [1] + list(w)
        for t in ts:
            rows.append([(s[v] + t * direction[v]) % p for v in range(n)])
    out[:] = np.array(rows, dtype=np.uint64).reshape(out.shape)
    return out


class SparseGrid:
    """Zippel's sparse interpolation along homogenised lines as a
    PrimeInterpolation, with the arguments of DenseGrid (whose probe line
    and first points it shares; with one variable it is the dense grid)."""

    def __init__(self, n: int, seed: int, primes: list[int], max_degree: int, check: int,
                 stats: ReconstructionStats):
        self.n, self.seed, self.primes, self.max_degree, self.check = n, seed, primes, max_degree, check
        self.stats = stats
        self.dense = DenseGrid(n, seed, primes, max_degree, check, stats)
        self.unshifted: list[int] | None = None   # variables the last prime left unshifted

    def first_points(self, k: int, hint: int, batch: int) -> np.ndarray:
        return self.dense.first_points(k, hint, batch)

    def images(self, ev: Evaluations, k: int, attempt: int, todo: list[int] | None,
               earlier: dict[int, list[_Image]],
               ahead: Callable[[int], None] | None) -> dict[int, _Image]:
        if self.n < 2:
            return self.dense.images(ev, k, attempt, todo, earlier, ahead)
        ch = self.dense.choices(k, attempt, self.max_degree)   # the whole line: its probe does not grow
        hint = _probe_hint(earlier, todo, self.check) if todo else 0
        chosen: list[int] = []
        out = _sparse_images(ev, self.n, ch, todo, self.check, self.max_degree, self.stats, hint,
                             random.Random(f"tarnwick sparse {self.seed} {k} {attempt}"), ahead,
                             self.unshifted, chosen)
        self.unshifted = chosen
        return out


def _trial_shifts(ev: Evaluations, ch: _Choices, todo: list[int], check: int, max_degree: int,
                  degrees: np.ndarray, unshifted: list[int] | None) -> tuple[_Choices, np.ndarray | None, list[int]]:
    """The shift with as many variables at 0 as keep the degrees on the
    probe line (D(s) != 0 with them): (choices, the probe's values there or
    None for the given ones, the variables left unshifted). With `unshifted`
    from an earlier prime, that set is tried alone first; otherwise every
    variable is tried on its own at once, then those that passed together,
    and one by one only when they do not pass together."""
    p, n = ch.prime, len(ch.shift)
    hint = 2 * int(degrees.max(initial=0)) + 1 + check

    def at(zero: set[int]) -> _Choices:
        return _Choices(p, [0 if v in zero else x for v, x in enumerate(ch.shift)], ch.grid, ch.ts)

    def same(trial: _Choices):
        got = _probe(ev, trial, todo, check, max_degree, hint)
        return got[2] if got is not None and np.array_equal(got[1], degrees) else None

    if unshifted:
        trial = at(set(unshifted))
        values = same(trial)
        if values is not None:
            return trial, values, list(unshifted)
    # every variable alone, asked for at once (the probes' first points are in flight together)
    want = _whole_batches(max(2 * check + 4, hint), ev.lanes, len(ch.ts))
    for v in range(n):
        ev.prefetch(at({v}).line(0, want), p)
    alone = {v: same(at({v})) for v in range(n)}
    passed = [v for v in range(n) if alone[v] is not None]
    if not passed:
        return ch, None, []
    trial = at(set(passed))
    values = same(trial) if len(passed) > 1 else alone[passed[0]]
    if values is not None:
        return trial, values, passed
    zero: set[int] = set()
    best, best_values = ch, None
    for v in passed:
        trial = at(zero | {v})
        values = same(trial)
        if values is not None:
            zero.add(v)
            best, best_values = trial, values
    return best, best_values, sorted(zero)


# Points asked for in one request of the pipeline, and at least this many
# batches of the workers asked for ahead of the step being solved (so that
# no worker waits while a step is solved; what is asked for beyond the last
# step a variable needs is lost, so no more than that).
_CHUNK_POINTS = 512
_AHEAD_BATCHES = 8


def _sparse_images(ev: Evaluations, n: int, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
                   stats: ReconstructionStats, probe_hint: int, rng: random.Random,
                   ahead: Callable[[int], None] | None, unshifted: list[int] | None,
                   chosen_unshifted: list[int]) -> dict[int, _Image]:
    """Every component in `todo` (None: all) modulo ch.prime; `unshifted`:
    the variables an earlier prime could leave unshifted (None: to be found),
    and those this prime left are put in `chosen_unshifted`."""
    p = ch.prime
    r = n - 1
    probed = _probe(ev, ch, todo, check, max_degree, probe_hint)
    if probed is None:
        raise _Unlucky()
    todo, degrees, probe_values = probed
    # The shift makes D(s) the constant term on every line, but it also fills
    # in every monomial below a term of N and D in the shifted variables:
    # each variable whose shift is not needed for D(s) != 0 is set to 0.
    ch, values, chosen = _trial_shifts(ev, ch, todo, check, max_degree, degrees, unshifted)
    if values is not None:
        probe_values = values
    chosen_unshifted[:] = chosen
    sel = np.asarray(todo, dtype=np.intp)
    C = len(todo)
    dn = [int(d) for d in degrees[:, 0]]
    dd = [int(d) for d in degrees[:, 1]]
    true_dd = list(dd)   # f's; dd becomes h's, f = h / M
    # Two lines per variable: each function's degrees in each variable (they
    # bound its line coefficients' degrees in each w_v) and the factors of
    # its denominator in one variable alone (M, divided out of what is
    # interpolated).
    var_bounds: tuple[np.ndarray, np.ndarray] | None = None
    factors: Factors | None = None
    if any(d >= 0 for d in dn):
        top = max([max(a, -1) + 1 + b for a, b in zip(dn, dd)] + [1])
        scans = axis_lines(ev, ch, todo, check, max_degree, (top + 1) // 2 + check, rng, _probe)
        if scans is not None:
            base, lines = scans
            num_v, den_v = line_degrees(lines)
            found, fdeg = one_variable_factors(p, ch.ts, base, lines)
            if found[4]:
                probe_values, factors, fdeg = _checked_factors(p, ch, check, found, fdeg, probe_values, dn, dd)
            if factors is not None:
                den_v = den_v - fdeg
                dd = [b - int(fdeg[c].sum()) for c, b in enumerate(dd)]
            var_bounds = (num_v, den_v)
    L = max([max(a, -1) + 1 + b for a, b in zip(dn, dd)] + [1])
    slots = L
    anchor = [ch.grid[v][0] for v in range(r)]   # the probe line's direction is (1, anchor)
    alphas = [rng.randrange(2, p) for _ in range(r)]
    columns = np.asarray(todo, dtype=np.intp) if len(todo) != ev.components else None

    def fit(values: np.ndarray, lines: int, needed: list[int] | None = None, first: int = 0) -> np.ndarray:
        """(lines, C * slots) coefficients along the lines of these values
        (rows first.. of a step; with `needed`, only the components that read them)."""
        start = time.perf_counter()
        coeffs, status = tarnwick._fit_lines(p, ch.ts[:L], values, lines, dn, dd, slots, needed=needed,
                                             first_row=first)
        stats.reconstruction_seconds += time.perf_counter() - start
        if np.any(status != 0):
            raise _Unlucky()
        return coeffs.reshape(lines, C * slots)

    def read(req) -> np.ndarray:
        v, status = req.result()
        if np.any(status != 0):
            raise _Unlucky()
        if req.columns is None and columns is not None:
            v = v[:, sel]
        return np.ascontiguousarray(v)

    ev.set_state(stage="levels")
    at_anchor = fit(np.ascontiguousarray(probe_values[:L]), 1)
    bounds, cols = [], []
    for c in range(C):
        if dn[c] < 0:
            continue
        bounds += list(range(dn[c] + 1)) + list(range(1, dd[c] + 1))
        cols += [c * slots + k for k in range(dn[c] + 1 + dd[c])]
    Z = tarnwick._ZippelInterpolation(p, r, alphas, anchor)
    Z.add(bounds, cols, np.ascontiguousarray(at_anchor[0, cols]) if cols else np.zeros(0, dtype=np.uint64))
    # Each coefficient's degree in w_v is at most its function's numerator's
    # (A_k) or denominator's (B_k) in x_{v+1}.
    if cols and var_bounds is not None:
        num_v, den_v = var_bounds
        rows = []
        for c in range(C):
            if dn[c] >= 0:
                rows += [num_v[c, 1:]] * (dn[c] + 1) + [den_v[c, 1:]] * dd[c]
        Z.set_variable_bounds(np.ascontiguousarray(np.asarray(rows, dtype=np.int32).reshape(len(cols), r)))
    chunk_lines = max(1, _CHUNK_POINTS // L)
    # with one worker nothing is evaluated while a step is solved: nothing is asked for ahead
    concurrent = getattr(ev.workers, "count", 1) > 1
    window = _AHEAD_BATCHES * ev.batch if concurrent else 0
    for v in range(r):
        need = Z.begin_variable(v)
        used = {anchor[v]}
        queue: list = []        # (step, first line, lines, request), in order
        steps: list = []        # per step asked for: (b, lines)
        ahead_points = 0

        next_line = 0           # lines of the last step asked for so far

        def top_up() -> None:
            """Asks for chunks of lines until enough points are ahead: the rest of
            the last step asked for, then further steps (no more than any
            polynomial open in w_v may still take)."""
            nonlocal ahead_points, next_line
            while ahead_points < window or not queue:
                if not steps or next_line >= steps[-1][1]:
                    if len(steps) - done_steps >= max(1, Z.steps_left()):
                        return
                    b = rng.randrange(p)
                    while b in used:
                        b = rng.randrange(p)
                    used.add(b)
                    steps.append((b, Z.lines()))
                    next_line = 0
                j = len(steps) - 1
                b, lines = steps[j]
                count = min(chunk_lines, lines - next_line)
                ws = [[pow(alphas[u], i + 1, p) for u in range(v)] + [b] + anchor[v + 1:]
                      for i in range(next_line, next_line + count)]
                # not stored in a checkpoint: a step's lines carry every component's values
                # (tth2l_b16: 9.7 GB in 180 s); a resumed run does this prime's steps again
                points = _line_points(ch, ws, L)
                queue.append((j, next_line, count, ev.request(points, p, columns, keep=False),
                              points if factors is not None else None))
                next_line += count
                ahead_points += count * L

        done_steps = 0
        needed_rows: list[int] | None = None   # per component, the rows the open polynomials read
        try:
            while need:
                top_up()
                j, first, count, req, points = queue.pop(0)
                ahead_points -= count * L
                values = read(req)
                if j < done_steps or first >= need:
                    continue   # asked for ahead and not needed after all
                if factors is not None:   # h = f * M at these points
                    values = multiply(p, factors, points, values)
                if concurrent:   # the next points are evaluated while this step is solved
                    top_up()
                if needed_rows is None:
                    needed_rows = Z.needed_rows(slots, C)
                Z.add_rows(first, fit(values, count, needed_rows, first))
                del values
                if first + count >= min(need, steps[j][1]):
                    start = time.perf_counter()
                    if not Z.step(steps[j][0], check):
                        raise _Unlucky()
                    stats.reconstruction_seconds += time.perf_counter() - start
                    done_steps = j + 1
                    need = Z.lines()
                    needed_rows = None
                    # the rest of this step's chunks are not needed
                    while queue and queue[0][0] == j:
                        left = queue.pop(0)
                        ahead_points -= left[2] * L
                        read(left[3])
        except BaseException:
            for left in queue:   # nothing is left held by the requests asked for ahead
                try:
                    left[3].result()
                except BaseException:
                    pass
            raise
        for left in queue:   # asked for ahead, beyond the last step needed
            read(left[3])
    if ahead is not None:
        ahead(2 * max(max(dn + [0]), max(true_dd + [0])) + 1 + check)
    start = time.perf_counter()
    got = Z.assemble(p, C, slots, dn, dd, list(ch.shift), factors=factors)
    stats.reconstruction_seconds += time.perf_counter() - start
    if got is None:
        raise _Unlucky()
    exps, coeffs, offsets = got
    stats.max_num_degree = max(stats.max_num_degree, max(dn + [-1]))
    stats.max_den_degree = max(stats.max_den_degree, max(true_dd + [0]))
    for a, bb in zip(dn, true_dd):
        stats.dense_bound = max(stats.dense_bound, _dense_bound(a, bb, n))
    return _images_of(p, todo, exps, coeffs, offsets)
