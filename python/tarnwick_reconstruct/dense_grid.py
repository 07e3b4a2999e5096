"""The dense homogenised grid over one prime (tarnwick._GridReconstruction):
Thiele on one line for the total degrees, then level by level as few values
per line as the unknown coefficients need. All components are interpolated
together from the same evaluations."""

from __future__ import annotations

import hashlib
import random
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Sequence

import numpy as np

import tarnwick
from tarnwick_reconstruct.denominator_factors import component_factors, known_factors
from tarnwick_reconstruct.errors import ReconstructionError, _show
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.grid_choices import _Choices, _choices, _distinct, _whole_batches  # noqa: F401
from tarnwick_reconstruct.interpolation import _dense_bound, _Image, _images_of, _Unlucky
from tarnwick_reconstruct.probe_line import _probe
from tarnwick_reconstruct.slice_factors import SliceEvaluations, combined, slice_factors, slice_prime, total_degrees
from tarnwick_reconstruct.variable_degrees import axis_lines, line_degrees
from tarnwick_reconstruct.variable_factors import Factors, checked_factors, multiply, one_variable_factors, with_uses
from tarnwick_reconstruct.stats import ReconstructionStats


def _images_mod(ev: Evaluations, n: int, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
                stats: ReconstructionStats, probe_hint: int = 0,
                ahead: Callable[[int], None] | None = None,
                longer: Callable[[], _Choices | None] | None = None,
                rng: random.Random | None = None, slices: bool = True,
                caps: Sequence[int] | None = None, known: tuple | None = None) -> dict[int, _Image]:
    """Every component in `todo` (None: all) modulo `ch.prime`. `caps`: n
    bounds, one per variable, on every component's numerator and denominator
    degree in that variable (None: none); the grid leaves out its nodes past
    the bounds of x_2..x_n (x_1 is the line's own direction, never capped). A
    component over a bound gets a wrong image, unreported: the bounds must be
    known. Without them, the lines along the axes drawn for the factors
    below give them. `ahead(hint)`
    is called once the points of this prime are all asked for, with the
    length of line that the next prime will need, so that its first points
    can be asked for while these are interpolated. `longer()`: the same
    choices for a larger degree limit (their line and grid start with these),
    or None when the limit may not grow; asked for when the line is used up.
    With `rng` (and two or more variables), the factors of the denominators
    in one variable alone are read off two lines per variable and divided
    out first: the grid interpolates h = f * M, whose denominator has lower
    degree, so that every line of a level needs fewer points, and M is
    multiplied back into each image. With `slices` too (and three or more
    variables), so are the factors in several variables that a slice with
    the last variable fixed shows (slice_factors.py). `known`: (caps, factors
    or None) that an earlier prime found for these components, used instead
    of drawing the lines and the slice again (the factors checked on this
    prime's probe line: those that do not hold there are left out)."""
    if caps is not None and len(caps) != n:
        raise ValueError(f"caps: {len(caps)} degree bounds for {n} variables")
    prime = ch.prime
    sel: np.ndarray | None = None if todo is None else np.asarray(todo, dtype=np.intp)

    def columns() -> np.ndarray | None:   # what the requests need: None for every component
        return None if sel is None or len(sel) == ev.components else sel

    def values(req):
        v, status = req.result()
        if np.any(status != 0):
            raise _Unlucky()
        if req.columns is None and sel is not None and len(sel) != v.shape[1]:
            v = v[:, sel]
        return np.ascontiguousarray(v)

    ts = ch.ts
    have = 0
    collected = []
    g = None
    # Known degrees (from an earlier prime) say how long the line must be.
    def whole(k):
        return _whole_batches(k, ev.lanes, len(ts))

    def probe(g):
        """Interpolates the first line from every value so far: each function's status."""
        start = time.perf_counter()
        status = g.probe(np.concatenate(collected), check)
        stats.reconstruction_seconds += time.perf_counter() - start
        if np.any(status == 2):
            raise _Unlucky()
        return status

    want = whole(max(2 * check + 4, probe_hint))
    while True:
        points = ch.line(have, want) if g is None else g.probe_points(have, want)
        collected.append(values(ev.request(points, prime, columns())))
        have = want
        if g is None:
            if todo is None:   # the first values say how many components there are
                todo = list(range(ev.components or 0))
                sel = np.asarray(todo, dtype=np.intp)
                collected = [np.ascontiguousarray(c[:, sel]) for c in collected]
            assert todo is not None
            g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
        status = probe(g)
        if not np.any(status == 1):
            break
        if have == len(ts):
            grown = longer() if longer is not None else None
            if grown is None:
                left = [todo[i] for i in np.nonzero(status == 1)[0]]
                reason = (f"no rational function of total degree up to {max_degree} fits them (raise max_degree, "
                          f"or the black box is not a rational function)")
                raise ReconstructionError(f"components {_show(left)} are not done: {reason}", left, reason)
            # the longer line starts with this one: the values so far stay
            ch, ts, max_degree = grown, grown.ts, (len(grown.ts) - 2 - check) // 2
            g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
            status = probe(g)
            if not np.any(status == 1):
                break
        want = whole(max(have + 4, have * 3 // 2))
    assert todo is not None
    # f's degrees, and those of h = f * M that the grid interpolates
    g.fix_degrees()
    f_degrees = np.asarray(g.degrees)
    factors: Factors | None = None
    if known is not None and n >= 2:
        # an earlier prime's caps and factors, checked on this prime's line
        if caps is None:
            caps = known[0]
        if known[1] is not None and np.any(f_degrees[:, 1] > 0):
            f_values = np.concatenate(collected)
            fdeg = total_degrees(n, known[1])
            scaled, kept, _ = checked_factors(prime, ch, check, known[1], fdeg, f_values,
                                              [int(d) for d in f_degrees[:, 0]], [int(d) for d in f_degrees[:, 1]])
            if kept is not None:
                factors = kept
                g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
                if np.any(g.probe(scaled, check) != 0):
                    raise _Unlucky()
            del scaled, f_values
    elif rng is not None and n >= 2 \
            and _line_cost(n, f_degrees, check) * FACTOR_LINES_SHARE < _grid_points(n, f_degrees, caps):
        # Two lines along each axis: every function's degree in each variable
        # (the grid's caps, where none are given) and its denominator's
        # factors in one variable alone.
        f_values = np.concatenate(collected)
        scans = axis_lines(ev, ch, todo, check, max_degree, _axis_hint(f_degrees, check), rng, _probe)
        found = None
        if scans is not None:
            if caps is None:
                num_v, den_v = line_degrees(scans[1])
                caps = np.maximum(np.maximum(num_v.max(axis=0, initial=0), den_v.max(axis=0, initial=0)),
                                  0).tolist()
            if np.any(f_degrees[:, 1] > 0):
                found = _one_variable_factors(ch, check, f_degrees, scans, f_values)
        # the lines' values (box2l: 6 lines of 160,546 functions, about 1 GB) are not held any longer
        del scans
        h_degrees = f_degrees.copy()
        if found is not None:
            h_degrees[:, 1] -= found[2].sum(axis=1)
        whole = _grid_points(n, h_degrees, caps)
        if slices and n >= 3 and whole >= SLICE_FROM and _grid_points(n - 1, f_degrees) * SLICE_SHARE < whole:
            several = _several_variable_factors(ev, n, ch, todo, check, f_degrees, rng, f_values,
                                                found[0] if found is not None else None,
                                                _hardest(h_degrees, SLICE_FUNCTIONS))
            if several is not None:
                found = several
        if found is not None:
            factors, scaled = found[0], found[1]
            g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
            if np.any(g.probe(scaled, check) != 0):   # cannot be: the factors were checked on these values
                raise _Unlucky()
            del scaled
        del found, f_values
    # (h's degrees in each variable are at most f's: M divides f's denominator)
    g.plan(None if caps is None else list(caps)[1:])
    collected.clear()   # the line's values (box2l: 166 points of 160,546 functions, 213 MB) are in the grid now
    degrees = g.degrees
    # Every level's points are fixed once the degrees are. The levels are
    # asked for a few ahead of the one being solved (at least `window` points
    # worth of every function's values in flight, which keeps the workers
    # busy; at the higher levels, where fewer functions are open, that is
    # more points), solved in order as their
    # values come back and then dropped: what is held follows the levels in
    # flight, not the whole grid. The next prime's first points are asked
    # for behind the last level.
    ev.set_state(stage="levels", level=0, levels=g.levels - 1)
    # Levels a stopped run finished are restored from the checkpoint; each
    # level finished here is stored there as the state it left, not as its
    # evaluations (a crash loses the levels in flight, a few batches).
    store = ev.checkpoint
    key = _grid_key(ch, todo, degrees, factors, g.caps) if store is not None else b""
    first = 1
    if store is not None:
        saved = store.stored_levels(prime, key)
        while first < g.levels and first in saved:
            state = store.level(prime, key, first)   # one at a time: they add up to the grid's size
            if state is None:   # damaged: evaluated again
                break
            try:
                g.restore_level(first, state)
            except ValueError:   # not this grid's after all: evaluated again
                break
            del state
            stats.restored += len(g.level_points(first))
            first += 1
        if first > 1:
            ev.set_state(level=first - 1)
    assert sel is not None
    window = max(16 * ev.batch, 512)
    # the values held in flight, as with every function open, and at most
    # WINDOW_VALUES (box2l's 160,546 functions would allow 1.3 GB)
    window_values = min(window * len(sel), WINDOW_VALUES)
    requests: dict[int, tuple[Any, np.ndarray, np.ndarray]] = {}
    asked = first   # the next level to ask for
    ahead_points = ahead_values = 0

    def top_up(solving: int) -> None:
        nonlocal asked, ahead_points, ahead_values
        while asked < g.levels and (asked <= solving + 1 or (ahead_values < window_values
                                                             and ahead_points < WINDOW_POINTS * window)):
            points = g.level_points(asked)
            # Only the functions with unknowns left at this level need its
            # values (the others are complete), and each of them only at its
            # first u line points of every node, u its unknowns per line:
            # with the functions by u, descending, line point i keeps the
            # first (u > i) of them, one word per value solved for (box2l:
            # 0.1 GB a level at most instead of 0.7 GB, or 2.9 GB for every
            # component).
            open_here, offsets, widths = _level_layout(g, degrees, asked, len(points))
            # with a checkpoint, the level's state is stored once it is solved, not its values
            held = int(offsets[-1])   # the values the level's rows hold
            requests[asked] = (ev.request(points, prime, sel[open_here], keep=store is None, widths=widths),
                               points, (open_here, offsets, held))
            ahead_points += len(points)
            ahead_values += held
            asked += 1
            if asked == g.levels and ahead is not None:
                ahead(2 * int(f_degrees.max(initial=0)) + 1 + check)

    def solve(level: int, v: np.ndarray, points: np.ndarray, layout) -> tuple[np.ndarray, float]:
        """One level, on the solver's thread (the grid releases the GIL)."""
        start = time.perf_counter()
        status = g.add_level(level, v, layout[0], layout[1])
        del v
        if store is not None and not np.any(status != 0):
            store.store_level_soon(prime, key, level, g.level_state(level), points)
        return status, time.perf_counter() - start

    def solved(level: int, future) -> None:
        status, seconds = future.result()
        stats.reconstruction_seconds += seconds
        if np.any(status != 0):
            raise _Unlucky()
        ev.set_state(level=level)

    # Each level is solved on a thread of its own while this one gathers the
    # next level's values and asks for more: the levels are solved in
    # order, one at a time, and at most one level's values wait to be solved.
    solver = ThreadPoolExecutor(1, thread_name_prefix="tarnwick-levels")
    solving: tuple[int, Any] | None = None
    try:
        for level in range(first, g.levels):
            top_up(level)
            req, points, layout = requests.pop(level)
            v = values(req)
            if factors is not None:   # h = f * M at these points, while the level before is solved
                start = time.perf_counter()
                tarnwick._multiply_rows_by_factors(prime, factors, points, v, layout[1], layout[0])
                stats.reconstruction_seconds += time.perf_counter() - start
            ahead_points -= len(points)
            ahead_values -= layout[2]
            top_up(level)   # the next levels are in flight while this one is solved
            if solving is not None:
                solved(*solving)
            solving = (level, solver.submit(solve, level, v, points, layout))
            del v
        if solving is not None:
            solved(*solving)
    finally:
        solver.shutdown(wait=True)   # the grid is not left to a level still being solved
    if first >= g.levels and g.levels > 1 and ahead is not None:   # every level restored
        ahead(2 * int(f_degrees.max(initial=0)) + 1 + check)
    if g.levels <= 1 and ahead is not None:
        ahead(2 * int(f_degrees.max(initial=0)) + 1 + check)
    start = time.perf_counter()
    # the grid shrinks as its results grow, and they come in chunks of
    # DIVIDE_CHUNK components that go once made into images
    chunks = g.take_result_chunks(DIVIDE_CHUNK)
    if factors is not None:
        # where h's denominator is a constant, f's is M: known over the integers
        constant = [x for _, _, o in chunks for x in (np.diff(o)[1::2] == 1).tolist()]
        images = _divided(prime, factors, todo, chunks)
        for c, parts, whole_den in zip(todo, component_factors(prime, n, factors), constant):
            if parts is not None:
                images[c].den_factors, images[c].den_exact = parts, whole_den
    else:
        images = _chunk_images(prime, todo, chunks)
    tarnwick._release_free_memory()   # the chunks let go
    stats.reconstruction_seconds += time.perf_counter() - start
    degrees = f_degrees   # what the functions have; the grid's were h's
    stats.shared_denominators = max(stats.shared_denominators, g.shared_denominators)
    stats.max_num_degree = max(stats.max_num_degree, int(degrees[:, 0].max(initial=-1)))
    stats.max_den_degree = max(stats.max_den_degree, int(degrees[:, 1].max(initial=0)))
    for dn, dd in set(map(tuple, degrees.tolist())):   # a few distinct pairs among thousands of functions
        stats.dense_bound = max(stats.dense_bound, _dense_bound(dn, dd, n))
    return images


# Components whose results come in one chunk (and are divided by their factors in one call).
DIVIDE_CHUNK = 4096


def _chunk_images(prime: int, todo: list[int], chunks: list) -> dict[int, _Image]:
    """The images of the grid's results, given as take_result_chunks(DIVIDE_CHUNK) gives them."""
    out: dict[int, _Image] = {}
    for k, a in enumerate(range(0, len(todo), DIVIDE_CHUNK)):
        e, c, o = chunks[k]
        chunks[k] = None
        out.update(_images_of(prime, todo[a:a + DIVIDE_CHUNK], e, c, o))
    return out


def _divided(prime: int, factors: Factors, todo: list[int], chunks: list) -> dict[int, _Image]:
    """The grid's images of h = f * M as f's, from its results in chunks of
    DIVIDE_CHUNK components (take_result_chunks), each let go once divided:
    beside the results only one chunk is held twice (box2l's results are
    about a gigabyte)."""
    out: dict[int, _Image] = {}
    starts, uses = factors[3], factors[4]
    for k, a in enumerate(range(0, len(todo), DIVIDE_CHUNK)):
        b = min(len(todo), a + DIVIDE_CHUNK)
        exps, coeffs, offsets = chunks[k]
        chunks[k] = None
        part = (*factors[:3], [x - starts[a] for x in starts[a:b + 1]], uses[starts[a]:starts[b]], *factors[5:])
        e, c, o = tarnwick._divide_images_by_factors(prime, part, exps, coeffs, offsets)
        del exps, coeffs, offsets
        out.update(_images_of(prime, todo[a:b], e, c, o))
    return out


def _level_layout(g, degrees: np.ndarray, level: int, count: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """How a level's values are laid out for add_level: the functions with
    unknowns there (grid indices) by their unknowns per line u, descending;
    and, for each of the level's `count` points (node-major, the same line
    points at every node), the offset of its row and its width, the
    functions with u greater than its line point."""
    open_here = g.level_columns(level)
    dn, dd = degrees[open_here, 0].astype(np.int64), degrees[open_here, 1].astype(np.int64)
    u = np.maximum(0, dn - level + 1) + np.maximum(0, dd - level + 1)
    order = np.argsort(-u, kind="stable")
    open_here, u = open_here[order], u[order]
    per_line = int(u[0]) if len(u) else 0
    if per_line == 0 or count % per_line:
        raise ReconstructionError(f"level {level}: {count} points are not whole lines of {per_line}")
    ascending = u[::-1]
    wide = len(u) - np.searchsorted(ascending, np.arange(1, per_line + 1), side="left")   # (u > i) for each i
    widths = np.tile(wide.astype(np.int64), count // per_line)
    offsets = np.zeros(len(widths) + 1, dtype=np.int64)
    np.cumsum(widths, out=offsets[1:])
    return open_here, offsets, widths


def _grid_key(ch: _Choices, todo: list[int], degrees: np.ndarray, factors: Factors | None = None,
              caps: Sequence[int] = ()) -> bytes:
    """What a level's state belongs to: the prime's random choices, the
    functions interpolated, their degrees, the factors divided out and the
    grid's degree caps in force (g.caps: the same for no caps as for caps at
    the total degree, which make the same grid)."""
    h = hashlib.blake2b(digest_size=16, person=b"tarnwick-grid")
    depth = int(degrees.max(initial=0))
    for part in ([ch.prime], ch.shift, *[row[:depth + 1] for row in ch.grid], ch.ts[:2 * depth + 2], todo,
                 list(caps)):
        h.update(np.asarray(part, dtype=np.uint64).tobytes())
        h.update(b"|")
    h.update(np.ascontiguousarray(degrees, dtype=np.int32).tobytes())
    if factors is not None:
        for part in factors:
            h.update(b"|")
            h.update(np.asarray(part, dtype=np.uint64).tobytes())
    return h.digest()


def _axis_hint(degrees: np.ndarray, check: int) -> int:
    top = int(max(np.max(np.maximum(degrees[:, 0], -1) + 1 + degrees[:, 1], initial=0), 1))
    return (top + 1) // 2 + check


def _line_cost(n: int, degrees: np.ndarray, check: int) -> int:
    """About what the two lines per variable along the axes cost: the same
    for any number of workers, so that a run resumed with another number
    draws the same lines and uses the evaluations the first one stored."""
    return 2 * n * max(2 * check + 4, _axis_hint(degrees, check))


def _grid_points(n: int, degrees: np.ndarray, caps: Sequence[int] | None = None) -> int:
    """The points of the grid's levels 1.. for functions of these total
    degrees; with caps (n per-variable degree bounds, as _images_mod takes
    them), of the grid planned with them."""
    r = n - 1
    depth = int(degrees.max(initial=0))
    pairs = np.unique(np.asarray(degrees, dtype=np.int64), axis=0)
    # nodes[S]: the grid's nodes of total degree S, j_v <= caps[v + 1]
    nodes = [1] + [0] * depth
    for v in range(r):
        cap = depth if caps is None else min(int(caps[v + 1]), depth)
        grown = [0] * (depth + 1)
        for S, count in enumerate(nodes):
            for e in range(min(cap, depth - S) + 1):
                grown[S + e] += count
        nodes = grown
    total = 0
    for level in range(1, depth + 1):
        per_line = int(np.max(np.maximum(0, pairs[:, 0] - level + 1) + np.maximum(0, pairs[:, 1] - level + 1),
                              initial=0))
        total += nodes[level] * per_line
    return total


# The factor lines are drawn only where they cost less than 1 / FACTOR_LINES_SHARE of the grid.
FACTOR_LINES_SHARE = 10


def _one_variable_factors(ch: _Choices, check: int, degrees: np.ndarray, scans,
                          values: np.ndarray) -> tuple[Factors, np.ndarray, np.ndarray] | None:
    """The denominators' factors in one variable alone (variable_factors.py),
    from axis_lines' two lines per variable (`scans`), checked on the probe
    line's `values`: (the factors, the probe line's values of h = f * M,
    their degrees (C, n)), or None when there are none."""
    dn = [int(d) for d in degrees[:, 0]]
    dd = [int(d) for d in degrees[:, 1]]
    base, lines = scans
    found, fdeg = one_variable_factors(ch.prime, ch.ts, base, lines)
    if not found[4]:
        return None
    scaled, factors, fdeg = checked_factors(ch.prime, ch, check, found, fdeg, values, dn, dd)
    return None if factors is None else (factors, scaled, fdeg)


# The slice is interpolated only where it costs less than 1 / SLICE_SHARE of
# the grid, and only for grids of SLICE_FROM points or more: below that the
# levels cost less than the slice, its factoring and its checks would save.
SLICE_SHARE = 4
SLICE_FROM = 20000


# The slice interpolates at most this many functions, those whose lines need
# the most values: the grid's points follow from the hardest functions alone
# (at each level, the most unknowns per line of any function), so that
# dividing the others' factors out saves no point, while interpolating and
# factoring all of them cost box2l's 160,546 functions 45 s of one core.
SLICE_FUNCTIONS = 4096


def _hardest(degrees: np.ndarray, count: int) -> np.ndarray | None:
    """The grid indices of the `count` functions with the most unknowns per
    line at level 0 (numerator and denominator degrees (C, 2)), ascending;
    None for all of them."""
    if len(degrees) <= count:
        return None
    demand = np.maximum(degrees[:, 0], -1) + 1 + np.maximum(degrees[:, 1], 0)
    return np.sort(np.argsort(-demand, kind="stable")[:count])


def _restricted(factors: Factors, subset: np.ndarray) -> Factors:
    """The factors of the components `subset` (grid indices), in that order."""
    starts, uses = factors[3], factors[4]
    new_starts, new_uses = [0], []
    for c in subset.tolist():
        new_uses += uses[starts[c]:starts[c + 1]]
        new_starts.append(len(new_uses))
    return (*factors[:3], new_starts, new_uses, *factors[5:])


def _several_variable_factors(ev: Evaluations, n: int, ch: _Choices, todo: list[int], check: int,
                              degrees: np.ndarray, rng: random.Random, values: np.ndarray,
                              univariate: Factors | None,
                              subset: np.ndarray | None = None) -> tuple[Factors, np.ndarray, np.ndarray] | None:
    """The one-variable factors (if any) and those in several variables that
    the slice x_{n-1} = random shows, checked on the probe line's `values`
    of f: (the factors, h's values there, their degrees (C, 1)), or None when
    the slice shows none (or its choices were unlucky). With `subset` (grid
    indices), only those functions are interpolated on the slice; the
    others keep their one-variable factors."""
    if subset is not None:
        got = _several_variable_factors(ev, n, ch, [todo[i] for i in subset.tolist()], check, degrees[subset], rng,
                                        np.ascontiguousarray(values[:, subset]),
                                        None if univariate is None else _restricted(univariate, subset))
        if got is None:
            return None
        part = got[0]   # the one-variable factors first, with their indices, then the slice's
        at = {c: k for k, c in enumerate(subset.tolist())}
        starts, uses = [0], []
        for c in range(len(todo)):
            k = at.get(c)
            if k is not None:
                uses += part[4][part[3][k]:part[3][k + 1]]
            elif univariate is not None:
                uses += univariate[4][univariate[3][c]:univariate[3][c + 1]]
            starts.append(len(uses))
        merged = (part[0], part[1], part[2], starts, uses, part[5])
        return merged, multiply(ch.prime, merged, ch.line(0, len(values)), values), total_degrees(n, merged)
    p, v = ch.prime, n - 1
    depth = int(degrees.max(initial=0))
    q = slice_prime(rng)
    slice_ch = _Choices(q, [rng.randrange(q) for _ in range(n - 1)],
                        [_distinct(depth + 1, q, rng) for _ in range(n - 2)],
                        _distinct(2 * depth + 2 + check, q, rng, nonzero=True))
    sliced = SliceEvaluations(ev, v, rng.randrange(1, q))
    try:
        images = _images_mod(sliced, n - 1, slice_ch, todo, check, depth, ReconstructionStats(),
                             2 * depth + 1 + check, rng=random.Random(rng.random()), slices=False)
    except (_Unlucky, ReconstructionError):
        return None
    polys, uses = slice_factors(q, p, n, v, images, todo)
    if not polys:
        return None
    factors = combined(n, univariate, len(todo), polys, uses)
    fdeg = total_degrees(n, factors)
    dn = [int(d) for d in degrees[:, 0]]
    dd = [int(d) for d in degrees[:, 1]]
    scaled, kept, fdeg = checked_factors(p, ch, check, factors, fdeg, values, dn, dd)
    if kept is not None and univariate is not None:
        # a component whose slice factors did not hold keeps its one-variable ones
        # (checked already; they come first, with the same indices)
        lost = [c for c in range(len(todo)) if kept[3][c + 1] == kept[3][c] and factors[3][c + 1] > factors[3][c]]
        if lost:
            kept = with_uses(kept, {c: univariate[4][univariate[3][c]:univariate[3][c + 1]] for c in lost})
            fdeg = total_degrees(n, kept)
            scaled = multiply(p, kept, ch.line(0, len(values)), values)
    return None if kept is None else (kept, scaled, fdeg)


def _probe_hint(images: dict[int, list[_Image]], todo: list[int], check: int) -> int:
    """Points the first line needs for these functions, from their degrees over
    earlier primes (0 when unknown): Thiele needs 2 max(dn, dd) + 1, then the checks."""
    top = -1
    for c in todo:
        if c not in images:
            return 0
        last = images[c][-1]
        dn = int(last.num_exps.sum(axis=1).max(initial=-1)) if len(last.num_exps) else -1
        dd = int(last.den_exps.sum(axis=1).max(initial=0)) if len(last.den_exps) else 0
        top = max(top, dn, dd)
    return 2 * top + 1 + check if top >= 0 else 0


def _known(n: int, prime: int, images: dict[int, list[_Image]], todo: list[int]) -> tuple | None:
    """What the earlier primes' images of `todo` say of this prime's grid:
    (every function's degree bound in each variable, the factors of their
    denominators known over the integers, modulo `prime`, or None); None
    unless every function has an image from the dense grid's factors
    search (a first prime that drew no lines found no caps either)."""
    last = []
    for c in todo:
        ims = images.get(c)
        if not ims:
            return None
        last.append(ims[-1])
    if not any(im.den_factors is not None for im in last):
        return None
    caps = [0] * n
    for im in last:
        for e in (im.num_exps, im.den_exps):
            if len(e):
                caps = np.maximum(caps, np.asarray(e).reshape(-1, n).max(axis=0)).tolist()
    return [int(x) for x in caps], known_factors(prime, n, last)


# The most points in flight over the levels, in windows: a crash loses at
# most these, however few functions are open.
WINDOW_POINTS = 8

# The most values (residues) the levels in flight hold: 512 MB.
WINDOW_VALUES = 1 << 26


# The degree limit a line starts with; it doubles when a function needs more
# (the longer line starts with the shorter one's points), up to the cap.
FIRST_LIMIT = 40


class DenseGrid:
    """The homogenised grid as a PrimeInterpolation: `n` variables, the run's
    `seed`, total degrees up to `max_degree` (the line starts at up to
    FIRST_LIMIT and grows as the functions need), `check` confirmations of
    the line's continued fraction."""

    def __init__(self, n: int, seed: int, primes: list[int], max_degree: int, check: int,
                 stats: ReconstructionStats, factors: bool = True):
        self.n, self.seed, self.primes, self.max_degree, self.check = n, seed, primes, max_degree, check
        self.stats = stats
        self.limit = min(FIRST_LIMIT, max_degree)   # grown for every later prime too once a line needed it
        self.factors = factors

    def choices(self, k: int, attempt: int, limit: int | None = None) -> _Choices:
        return _choices(self.seed, k, attempt, self.n, self.primes[k], self.limit if limit is None else limit,
                        self.check)

    def images(self, ev: Evaluations, k: int, attempt: int, todo: list[int] | None,
               earlier: dict[int, list[_Image]],
               ahead: Callable[[int], None] | None) -> dict[int, _Image]:
        hint = _probe_hint(earlier, todo, self.check) if todo else 0

        def longer() -> _Choices | None:
            if self.limit >= self.max_degree:
                return None
            self.limit = min(self.max_degree, 2 * self.limit + 1)
            return self.choices(k, attempt)
        rng = random.Random(f"tarnwick dense factors {self.seed} {k} {attempt}") if self.factors else None
        known = _known(self.n, self.primes[k], earlier, todo) if self.factors and todo else None
        return _images_mod(ev, self.n, self.choices(k, attempt), todo, self.check, self.limit,
                           self.stats, hint, ahead=ahead, longer=longer, rng=rng, known=known)

    def first_points(self, k: int, hint: int, batch: int) -> np.ndarray:
        ch = self.choices(k, 0)
        return ch.line(0, _whole_batches(hint, batch, len(ch.ts)))
