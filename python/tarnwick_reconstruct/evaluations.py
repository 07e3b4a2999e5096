"""Evaluations of a black box for the reconstruction engine.

A request for a batch of points is served from what is known (earlier
requests not yet read, the checkpoint) and in flight (earlier requests,
including those made ahead of need); the rest is cut into batches for the
workers. Each batch that comes back is stored in the checkpoint at once, from
whatever thread the workers call back on, and cut to the components its
request needs; the engine's thread assembles the values when it asks for
them, and what every request has read is dropped: memory follows the values
in flight, not every evaluation of a prime.
"""

from __future__ import annotations

import math
import threading
import time
from typing import Any, Callable

import numpy as np

from tarnwick_reconstruct.errors import ReconstructionError
from tarnwick_reconstruct.progress import Progress


# The values (uint64 words, every component) a batch of points is cut to
# stay within once the number of components is known, whole lanes at least.
BATCH_WORDS = 1 << 21


class _Batch:
    """Points sent to the workers as one task. `columns`: the components its
    values keep once back (None: all); `users`: the requests that still read
    it. Its values are dropped once the last of them has."""

    __slots__ = ("prime", "points", "future", "done", "values", "status", "error", "columns", "users", "keep",
                 "sink")

    def __init__(self, prime: int, points: np.ndarray, columns: np.ndarray | None, keep: bool = True):
        self.prime = prime
        self.points = points
        self.future: Any = None
        self.done = threading.Event()
        self.values: np.ndarray | None = None
        self.status: np.ndarray | None = None
        self.error: BaseException | None = None
        self.columns = columns
        self.users = 0
        self.keep = keep   # stored in the checkpoint when back
        # (values, status, rows): where the one request that reads this batch
        # wants its values; they are written there on arrival, on the
        # worker's thread, and not held here (rows: a slice or an index array)
        # ("delivering" once it is being written there)
        self.sink: Any = None


class Request:
    """Values at a batch of points, some known, some in flight: the rows of
    each batch it reads, rows taken from the checkpoint, and rows that repeat
    an earlier point of the same request."""

    def __init__(self, owner: "Evaluations", prime: int, count: int, columns: np.ndarray | None,
                 parts: list[tuple[_Batch, list[int], list[int]]], known: list[tuple[int, int, np.ndarray]],
                 repeats: list[tuple[int, int]], out: tuple[np.ndarray, np.ndarray] | None = None,
                 ragged: "_Ragged | None" = None):
        self._owner, self.prime, self.count, self.columns = owner, prime, count, columns
        self._parts, self._known, self._repeats = parts, known, repeats
        self._out = out   # the arrays its own batches write into as they arrive
        self.ragged = ragged
        self._taken = False

    def result(self) -> tuple[np.ndarray, np.ndarray]:
        """(values (points, components), status (points)) once all are back;
        once only: the values are not kept after it."""
        if self._taken:
            raise RuntimeError("a request's values are handed out once")
        self._taken = True
        return self._owner._assemble(self)


class _Ragged:
    """Rows of different widths in one flat array: row r holds the values of
    columns[:widths[r]] at offsets[r] .. offsets[r + 1]."""

    __slots__ = ("widths", "offsets")

    def __init__(self, widths: np.ndarray):
        self.widths = np.ascontiguousarray(widths, dtype=np.int64)
        self.offsets = np.zeros(len(widths) + 1, dtype=np.int64)
        np.cumsum(self.widths, out=self.offsets[1:])

    def write(self, dest: np.ndarray, rows, values: np.ndarray, columns: np.ndarray | None) -> None:
        """Rows `rows` (of the request) from `values` (one row each, every
        component, or the columns already when `columns` is None)."""
        rows = range(rows.start, rows.stop) if isinstance(rows, slice) else rows
        for j, r in enumerate(rows):
            a, w = int(self.offsets[r]), int(self.widths[r])
            if columns is None:
                dest[a:a + w] = values[j, :w]
            else:
                np.take(values[j], columns[:w], out=dest[a:a + w], mode="clip")


class Evaluations:
    """The engine's view of a black box `f` of `n` variables on `workers`,
    with an optional `checkpoint` (tarnwick_workers.Checkpoint). `stats` is
    the engine's ReconstructionStats; `report` receives Progress snapshots.

    Values are kept only until they are handed out: a batch's values once
    every request that reads it has them, a checkpoint's once asked for. A
    request may name the components it needs (`columns`); its batches keep
    only those when they come back."""

    def __init__(self, f: Callable, n: int, stats, workers, checkpoint=None,
                 report: Callable[[Progress], None] | None = None):
        self.n, self.stats, self.workers, self.checkpoint = n, stats, workers, checkpoint
        self.lanes = max(1, int(getattr(f, "batch", 1)))   # points the black box runs side by side
        self.components: int | None = checkpoint.components if checkpoint is not None else None
        self._known: dict[int, dict[bytes, tuple[int, np.ndarray]]] = {}   # from the checkpoint, not yet used
        self._pending: dict[int, dict[bytes, tuple[_Batch, int]]] = {}     # in flight or back, not yet read by all
        self._counted: set[tuple[int, bytes]] = set()   # checkpoint points asked for ahead of need, counted as reused
        self._lock = threading.Lock()
        self._report = report
        self._last_report = 0.0
        self._start = time.perf_counter()
        self.state: dict[str, Any] = {"stage": "probing", "prime_index": 0, "prime": 0, "accepted": 0,
                                      "level": 0, "levels": 0, "max_primes": 0}
        # The stage's own evaluations: points it has asked for that were known
        # at once, and its batches with how many of its points each carries.
        self._stage_known = 0
        self._stage_batches: dict[int, tuple[_Batch, int]] = {}
        self.computed = 0       # points evaluated by the workers
        self.in_flight = 0
        self.held = 0           # values (uint64 each) held in batches that came back and are not read by all
        self.peak_held = 0
        workers.start(f)

    @property
    def batch(self) -> int:
        """Points worth asking for at once: the black box's lanes on every worker."""
        return self.lanes * max(1, self.workers.count)

    # -- requests -----------------------------------------------------------------
    def request(self, points: np.ndarray, prime: int, columns: np.ndarray | None = None,
                prefetch: bool = False, keep: bool = True, widths: np.ndarray | None = None) -> Request:
        """Asks for the values at `points` modulo `prime`: of every component,
        or of `columns` only. prefetch: asked for ahead of need by a request
        that will never read them (a later request of the same points does):
        its batches keep every component. keep=False: the values are not
        stored in the checkpoint (the caller stores what stands for them).
        widths (with columns): point r needs only columns[:widths[r]]; the
        result's values are then one flat array, row r at
        request.ragged.offsets[r] (what the dense grid's levels need: each
        line point only for the functions with that many unknowns)."""
        points = np.ascontiguousarray(points, dtype=np.uint64)
        if points.ndim != 2:
            points = points.reshape(-1, self.n)
        if columns is not None:
            columns = np.ascontiguousarray(columns, dtype=np.intp)
        ragged = None
        if widths is not None:
            if columns is None or prefetch or len(widths) != len(points) \
                    or (len(widths) and (np.min(widths) < 0 or np.max(widths) > len(columns))):
                raise ValueError("request: widths need columns, one width per point, each at most len(columns)")
            ragged = _Ragged(widths)
        known = self._known_at(prime)
        pending = self._pending.setdefault(prime, {})
        keys = [points[i].tobytes() for i in range(len(points))]
        parts: dict[int, tuple[_Batch, list[int], list[int]]] = {}
        from_known: list[tuple[int, int, np.ndarray]] = []
        repeats: list[tuple[int, int]] = []
        first: dict[bytes, int] = {}
        missing = []
        for i, key in enumerate(keys):
            if key in first:
                repeats.append((i, first[key]))
                continue
            first[key] = i
            if key in known:
                if (prime, key) not in self._counted:   # first asked for since it was loaded
                    self._counted.add((prime, key))
                    self.stats.reused += 1
                if not prefetch:   # else kept for the request that will read it
                    st, row = known.pop(key)
                    self._counted.discard((prime, key))
                    from_known.append((i, st, row))
                continue
            held = pending.get(key)
            if held is not None and held[0].sink is not None:
                with self._lock:   # another request's batch: kept here unless its values went there already
                    if held[0].done.is_set() or held[0].sink == "delivering":
                        held = None
                    else:
                        held[0].sink = None
            if held is not None and (prefetch or _covers(held[0].columns, columns)):
                batch, at = held
                if not prefetch:
                    part = parts.get(id(batch))
                    if part is None:
                        part = parts[id(batch)] = (batch, [], [])
                        batch.users += 1
                    part[1].append(i)
                    part[2].append(at)
                continue
            missing.append(i)
        # The values of the batches made for this request go straight into
        # its arrays once the width is known: no copy on the engine's thread.
        width = (len(columns) if columns is not None else self.components) if not prefetch else None
        out = None
        if missing and width is not None:
            shape = (int(ragged.offsets[-1]),) if ragged is not None else (len(points), width)
            out = (np.empty(shape, dtype=np.uint64), np.empty(len(points), dtype=np.uint8))
        for part_range in self._split(len(missing)):
            rows = [missing[j] for j in part_range]
            batch = _Batch(prime, points[rows], None if prefetch else columns, keep)
            for j, i in enumerate(rows):
                pending[keys[i]] = (batch, j)
            if not prefetch:
                batch.users = 1
                parts[id(batch)] = (batch, rows, list(range(len(rows))))
                if out is not None:
                    contiguous = rows[-1] - rows[0] == len(rows) - 1
                    batch.sink = (out[0], out[1], slice(rows[0], rows[-1] + 1) if contiguous
                                  else np.asarray(rows, dtype=np.intp), ragged)
            self._submit(batch)
        if not prefetch:   # this stage's progress counts what it asked for
            with self._lock:
                self._stage_known += len(from_known)
                for batch, _, rows in parts.values():
                    old = self._stage_batches.get(id(batch))
                    self._stage_batches[id(batch)] = (batch, len(rows) + (old[1] if old else 0))
        return Request(self, prime, len(points), columns, list(parts.values()), from_known, repeats, out, ragged)

    def prefetch(self, points: np.ndarray, prime: int) -> None:
        """Asks for the values at `points` ahead of need (see request)."""
        self.request(points, prime, prefetch=True)

    def __call__(self, points: np.ndarray, prime: int,
                 columns: np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray]:
        return self.request(points, prime, columns).result()

    def _split(self, m: int) -> list[range]:
        """Batches for m points: at least one per worker, a few per worker when
        there are many points (so that none waits at the end), in whole
        multiples of the black box's lanes, and not so large that a batch lost
        in a crash costs much."""
        if m == 0:
            return []
        if getattr(self.workers, "whole_batches", False):
            return [range(m)]
        w = max(1, self.workers.count)
        if m <= self.lanes * w:
            size = max(1, math.ceil(m / w))
        else:
            # each worker holds its batch's values for every component until
            # they are cut to the request's columns: with many components
            # (box2l: 160,546, 1.3 MB a point) a batch stays within
            # BATCH_WORDS, in whole lanes
            lanes_cap = max(1, BATCH_WORDS // (self.lanes * max(1, self.components or 1)))
            size = self.lanes * min(8, lanes_cap, max(1, math.ceil(m / (self.lanes * w * 4))))
        return [range(a, min(a + size, m)) for a in range(0, m, size)]

    def _submit(self, batch: _Batch) -> None:
        with self._lock:
            self.in_flight += len(batch.points)
        future = self.workers.submit(batch.points, batch.prime)
        batch.future = future
        future.add_done_callback(lambda fut, b=batch: self._arrived(b, fut))

    def _known_at(self, prime: int) -> dict[bytes, tuple[int, np.ndarray]]:
        if prime not in self._known:
            got: dict[bytes, tuple[int, np.ndarray]] = {}
            if self.checkpoint is not None:
                for key, (status, vals) in self.checkpoint.load(prime).items():
                    got[key] = (status, np.frombuffer(vals, dtype=np.uint64))
            self._known[prime] = got
        return self._known[prime]

    # -- replies (any thread) -----------------------------------------------------
    def _arrived(self, batch: _Batch, future) -> None:
        try:
            if future.cancelled():
                raise ReconstructionError("the batch was cancelled")
            out, seconds = future.result()
            values, status = self._normalise(out, len(batch.points), batch.prime)
            if self.checkpoint is not None and batch.keep:
                # written on the checkpoint's thread: the workers do not wait for the file
                store = getattr(self.checkpoint, "store_soon", self.checkpoint.store)
                store(batch.prime, batch.points, values, status)
            with self._lock:
                sink = batch.sink
                if sink is not None:
                    batch.sink = "delivering"   # no other request joins it now
            if sink is not None:   # only its own request reads it: written there
                dest, dest_status, rows, ragged = sink
                if ragged is not None:
                    ragged.write(dest, rows, values, batch.columns)
                elif batch.columns is not None:
                    if isinstance(rows, slice):
                        np.take(values, batch.columns, axis=1, out=dest[rows], mode="clip")
                    else:
                        dest[rows] = values[:, batch.columns]
                else:
                    dest[rows] = values
                dest_status[rows] = status
                held = 0
            else:
                if batch.columns is not None:   # only what the requests read is kept
                    values = np.ascontiguousarray(values[:, batch.columns])
                batch.values, batch.status = values, status
                held = values.size
            with self._lock:
                self.stats.busy_seconds += seconds
                self.computed += len(batch.points)
                self.stats.computed = self.computed
                self.stats.batches += 1
                self.held += held
                self.peak_held = max(self.peak_held, self.held)
        except BaseException as e:   # handed to the engine's thread
            batch.error = e
        finally:
            with self._lock:
                self.in_flight -= len(batch.points)
            # the future holds the black box's whole output, and the stage's
            # progress holds the batch until the stage ends: let it go now
            batch.future = None
            batch.done.set()
            self.notify(throttle=True)

    def _normalise(self, out, count: int, prime: int) -> tuple[np.ndarray, np.ndarray]:
        status = None
        if isinstance(out, tuple):
            out, status = out
        values = np.asarray(out)
        if values.ndim == 1:
            values = values.reshape(-1, 1)
        if values.ndim != 2 or values.shape[0] != count:
            raise ReconstructionError(f"the black box returned shape {values.shape} for {count} point{'' if count == 1 else 's'}; "
                                f"expected (points, components)")
        with self._lock:
            if self.components is None:
                self.components = values.shape[1]
                if self.checkpoint is not None:
                    self.checkpoint.set_components(self.components)
        if values.shape[1] != self.components:
            raise ReconstructionError(f"the black box returned {values.shape[1]} components, earlier {self.components}")
        if values.dtype.kind not in "ui":
            raise ReconstructionError(f"the black box returned {values.dtype} values; expected residues")
        if values.dtype.kind == "i":
            values = np.mod(values, prime)
        values = np.ascontiguousarray(values, dtype=np.uint64)
        if np.any(values >= prime):
            values = values % np.uint64(prime)
        status = np.zeros(count, dtype=np.uint8) if status is None else np.asarray(status).reshape(count)
        return values, np.ascontiguousarray(status, dtype=np.uint8)

    # -- assembly (engine's thread) -----------------------------------------------
    def _assemble(self, req: Request) -> tuple[np.ndarray, np.ndarray]:
        start = time.perf_counter()
        for batch, _, _ in req._parts:
            batch.done.wait()
        self.stats.evaluation_seconds += time.perf_counter() - start
        error = next((b.error for b, _, _ in req._parts if b.error is not None), None)
        if error is not None:
            for batch, _, _ in req._parts:
                self._release(batch)
            raise error
        C = self.components or 0
        width = C if req.columns is None else len(req.columns)
        ragged = req.ragged
        if req._out is not None:
            values, status = req._out
        else:
            values = np.empty((int(ragged.offsets[-1]),) if ragged is not None else (req.count, width),
                              dtype=np.uint64)
            status = np.empty(req.count, dtype=np.uint8)
        for batch, at, rows in req._parts:
            if batch.sink == "delivering":   # written into these arrays on arrival
                self._release(batch)
                continue
            assert batch.values is not None and batch.status is not None
            whole = len(rows) == len(batch.points) and rows[0] == 0 and rows[-1] == len(rows) - 1 \
                and all(r == k for k, r in enumerate(rows))
            got = batch.values if whole else batch.values[np.asarray(rows, dtype=np.intp)]
            st = batch.status if whole else batch.status[np.asarray(rows, dtype=np.intp)]
            if req.columns is not None and batch.columns is None:
                got = got[:, req.columns]
            elif req.columns is not None and batch.columns is not None and batch.columns is not req.columns:
                got = got[:, _positions(batch.columns, req.columns)]
            if ragged is not None:
                ragged.write(values, at, got, None)
                status[at] = st
            elif at[-1] - at[0] == len(at) - 1 and all(b - a == 1 for a, b in zip(at, at[1:])):
                values[at[0]:at[-1] + 1] = got   # a run of the request's rows: one copy, no gather
                status[at[0]:at[-1] + 1] = st
            else:
                values[at] = got
                status[at] = st
            self._release(batch)
        for i, st, row in req._known:
            if ragged is not None:
                ragged.write(values, [i], row.reshape(1, -1), req.columns)
            else:
                values[i] = row if req.columns is None else row[req.columns]
            status[i] = st
        for i, j in req._repeats:
            if ragged is not None:   # the same point: row i takes the first widths[i] of row j
                a, w, b = int(ragged.offsets[i]), int(ragged.widths[i]), int(ragged.offsets[j])
                if w > ragged.widths[j]:
                    raise ValueError(f"request: point {i} repeats point {j} with more columns than it")
                values[a:a + w] = values[b:b + w]
            else:
                values[i] = values[j]
            status[i] = status[j]
        if self.stats.evaluations:
            self.stats.evaluations[-1] += req.count
        return values, status

    def _release(self, batch: _Batch) -> None:
        """One request fewer reads `batch`: with none left, its values go."""
        batch.users -= 1
        if batch.users > 0:
            return
        pending = self._pending.get(batch.prime, {})
        for i in range(len(batch.points)):
            key = batch.points[i].tobytes()
            if pending.get(key, (None,))[0] is batch:
                del pending[key]
        if batch.values is not None:
            with self._lock:
                self.held -= batch.values.size
        batch.values = batch.status = None

    def forget(self, prime: int) -> None:
        """Drops what is kept for `prime`: values from the checkpoint not asked
        for, and batches asked for ahead that no request read (cancelled if
        still in flight)."""
        for key in self._known.pop(prime, {}):
            self._counted.discard((prime, key))
        pending = self._pending.pop(prime, {})
        for batch in {id(b): b for b, _ in pending.values()}.values():
            if batch.future is not None and not batch.done.is_set():
                batch.future.cancel()
            elif batch.values is not None:
                with self._lock:
                    self.held -= batch.values.size
                batch.values = None

    def cancel(self) -> None:
        """Cancels what is still in flight: results nobody will ask for."""
        for pending in self._pending.values():
            for batch in {id(b): b for b, _ in pending.values()}.values():
                if batch.future is not None and not batch.done.is_set():
                    batch.future.cancel()
        self._pending.clear()

    # -- progress -----------------------------------------------------------------
    def set_state(self, **state) -> None:
        new_stage = any(k in state and state[k] != self.state.get(k) for k in ("stage", "prime_index"))
        self.state.update(state)
        if new_stage:
            with self._lock:
                self._stage_known = 0
                self._stage_batches = {}
        self.notify()

    def _stage_counts(self) -> tuple[int, int]:
        """(done, needed): the stage's points that are back, of those it asked for."""
        needed = done = self._stage_known
        for b, c in self._stage_batches.values():
            needed += c
            if b.done.is_set():
                done += c
        return done, needed

    def notify(self, throttle: bool = False) -> None:
        if self._report is None:
            return
        now = time.perf_counter()
        with self._lock:
            if throttle and now - self._last_report < 0.25:
                return
            self._last_report = now
            elapsed = now - self._start
            done, needed = self._stage_counts()
            snapshot = Progress(stage=self.state["stage"], prime_index=self.state["prime_index"],
                                prime=self.state["prime"],
                                evaluations=self.computed + self.stats.reused, in_flight=self.in_flight,
                                reused=self.stats.reused, accepted=self.state["accepted"],
                                functions=self.components or 0,
                                rate=self.computed / elapsed if elapsed > 0 else 0.0,
                                workers=max(1, self.workers.count), elapsed=elapsed,
                                stage_done=done, stage_needed=needed, level=self.state["level"],
                                levels=self.state["levels"], max_primes=self.state["max_primes"])
            self._report(snapshot)


def _positions(kept: np.ndarray, wanted: np.ndarray) -> np.ndarray:
    """Where each of `wanted` is in `kept` (which holds them all), in either's order."""
    order = np.argsort(kept, kind="stable")
    return order[np.searchsorted(kept, wanted, sorter=order)]


def _covers(kept: np.ndarray | None, wanted: np.ndarray | None) -> bool:
    """Whether a batch that keeps `kept` components (None: all) holds every
    one of `wanted` (None: all)."""
    if kept is None or kept is wanted:
        return True
    if wanted is None:
        return False
    if len(wanted) > len(kept):
        return False
    return bool(np.isin(wanted, kept).all())   # (either in any order)
