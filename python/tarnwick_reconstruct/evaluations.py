"""Evaluations of a black box for the reconstruction engine.

A request for a batch of points is served from what is known (earlier
requests, the checkpoint) and in flight (earlier requests, including those
made ahead of need); the rest is cut into batches for the workers. Each
batch that comes back is stored in the checkpoint at once, from whatever
thread the workers call back on; the engine's thread assembles the values
when it asks for them.
"""

from __future__ import annotations

import math
import threading
import time
from typing import Any, Callable

import numpy as np

from tarnwick_reconstruct.errors import ReconstructionError
from tarnwick_reconstruct.progress import Progress


class _Batch:
    """Points sent to the workers as one task."""

    __slots__ = ("prime", "points", "future", "done", "values", "status", "error")

    def __init__(self, prime: int, points: np.ndarray):
        self.prime = prime
        self.points = points
        self.future: Any = None
        self.done = threading.Event()
        self.values: np.ndarray | None = None
        self.status: np.ndarray | None = None
        self.error: BaseException | None = None


class Request:
    """Values at a batch of points, some known, some in flight."""

    def __init__(self, owner: "Evaluations", prime: int, keys: list[bytes], batches: dict[bytes, _Batch]):
        self._owner, self.prime, self.keys, self._batches = owner, prime, keys, batches

    def result(self) -> tuple[np.ndarray, np.ndarray]:
        """(values (points, components), status (points)) once all are back."""
        return self._owner._assemble(self)


class Evaluations:
    """The engine's view of a black box `f` of `n` variables on `workers`,
    with an optional `checkpoint` (tarnwick_workers.Checkpoint). `stats` is
    the engine's ReconstructionStats; `report` receives Progress snapshots."""

    def __init__(self, f: Callable, n: int, stats, workers, checkpoint=None,
                 report: Callable[[Progress], None] | None = None):
        self.n, self.stats, self.workers, self.checkpoint = n, stats, workers, checkpoint
        self.lanes = max(1, int(getattr(f, "batch", 1)))   # points the black box runs side by side
        self.components: int | None = checkpoint.components if checkpoint is not None else None
        self._known: dict[int, dict[bytes, tuple[int, np.ndarray]]] = {}
        self._pending: dict[int, dict[bytes, _Batch]] = {}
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
        self._reused_keys: set[tuple[int, bytes]] = set()   # from the checkpoint, not yet handed out
        workers.start(f)

    @property
    def batch(self) -> int:
        """Points worth asking for at once: the black box's lanes on every worker."""
        return self.lanes * max(1, self.workers.count)

    # -- requests -----------------------------------------------------------------
    def request(self, points: np.ndarray, prime: int, ahead: bool = False) -> Request:
        """Values at `points` modulo `prime`, once Request.result() is asked
        for. ahead: asked for ahead of need (for a later stage), not counted
        in this stage's progress."""
        points = np.ascontiguousarray(points, dtype=np.uint64)
        if points.ndim != 2:
            points = points.reshape(-1, self.n)
        known = self._known_at(prime)
        pending = self._pending.setdefault(prime, {})
        keys = [points[i].tobytes() for i in range(len(points))]
        batches: dict[bytes, _Batch] = {}
        missing = []
        seen = set()
        for i, key in enumerate(keys):
            if key in known or key in seen:
                if (prime, key) in self._reused_keys:   # first asked for since it was loaded
                    self._reused_keys.discard((prime, key))
                    self.stats.reused += 1
                continue
            seen.add(key)
            if key in pending:
                batches[key] = pending[key]
            else:
                missing.append(i)
        for part in self._split(len(missing)):
            rows = points[[missing[i] for i in part]]
            batch = _Batch(prime, rows)
            for i in part:
                pending[keys[missing[i]]] = batches[keys[missing[i]]] = batch
            self._submit(batch)
        if not ahead:
            counts: dict[int, tuple[_Batch, int]] = {}
            for b in batches.values():
                counts[id(b)] = (b, counts[id(b)][1] + 1 if id(b) in counts else 1)
            with self._lock:
                self._stage_known += len(set(keys)) - len(batches)
                for key, (b, c) in counts.items():
                    old = self._stage_batches.get(key)
                    self._stage_batches[key] = (b, c + (old[1] if old else 0))
        return Request(self, prime, keys, batches)

    def __call__(self, points: np.ndarray, prime: int) -> tuple[np.ndarray, np.ndarray]:
        return self.request(points, prime).result()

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
            size = self.lanes * min(8, max(1, math.ceil(m / (self.lanes * w * 4))))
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
                    self._reused_keys.add((prime, key))
            self._known[prime] = got
        return self._known[prime]

    # -- replies (any thread) -----------------------------------------------------
    def _arrived(self, batch: _Batch, future) -> None:
        try:
            if future.cancelled():
                raise ReconstructionError("the batch was cancelled")
            out, seconds = future.result()
            values, status = self._normalise(out, len(batch.points), batch.prime)
            batch.values, batch.status = values, status
            if self.checkpoint is not None:
                self.checkpoint.store(batch.prime, batch.points, values, status)
            with self._lock:
                self.stats.busy_seconds += seconds
                self.computed += len(batch.points)
                self.stats.computed = self.computed
                self.stats.batches += 1
        except BaseException as e:   # handed to the engine's thread
            batch.error = e
        finally:
            with self._lock:
                self.in_flight -= len(batch.points)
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
        known = self._known_at(req.prime)
        pending = self._pending.get(req.prime, {})
        for batch in {id(b): b for b in req._batches.values()}.values():
            batch.done.wait()
            if batch.error is not None:
                raise batch.error
            assert batch.values is not None and batch.status is not None
            for i in range(len(batch.points)):
                key = batch.points[i].tobytes()
                known[key] = (int(batch.status[i]), batch.values[i])
                pending.pop(key, None)
        self.stats.evaluation_seconds += time.perf_counter() - start
        m = len(req.keys)
        C = self.components or 0
        values = np.empty((m, C), dtype=np.uint64)
        status = np.empty(m, dtype=np.uint8)
        for i, key in enumerate(req.keys):
            st, row = known[key]
            values[i] = row
            status[i] = st
        if self.stats.evaluations:
            self.stats.evaluations[-1] += m
        return values, status

    def forget(self, prime: int) -> None:
        """Drops the values kept in memory for `prime` (they stay in the checkpoint)."""
        self._known.pop(prime, None)

    def cancel(self) -> None:
        """Cancels what is still in flight: results nobody will ask for."""
        for pending in self._pending.values():
            for batch in {id(b): b for b in pending.values()}.values():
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
