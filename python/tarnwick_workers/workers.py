"""Where evaluations run: in the calling thread, or on a pool of threads in
this process. (Dask workers, for more processes and machines, are in
dask_workers.)

A set of workers is used as

    workers.start(blackbox)                 # once: the black box goes to every worker
    future = workers.submit(points, prime)  # a batch of points
    values, status, seconds = future.result()
    workers.close()

`future` is a concurrent.futures-style future (result, done, cancel,
add_done_callback); `seconds` is the time the black box took on the worker,
so that the caller can tell busy time from idle time. `count` is how many
batches run at once.
"""

from __future__ import annotations

import os
import time
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Any, Callable


def evaluate_batch(blackbox: Callable, points, prime: int) -> tuple[Any, float]:
    """What a worker does with one batch: the black box's reply and the
    seconds it took."""
    start = time.perf_counter()
    out = blackbox(points, prime)
    return out, time.perf_counter() - start


class InlineWorkers:
    """Evaluates each batch at once, in the calling thread: for black boxes
    that parallelise themselves or hold the GIL."""

    count = 1
    name = "this thread"
    whole_batches = True   # one call per request: the black box may use every core on it

    def __init__(self) -> None:
        self._box: Callable | None = None

    def start(self, blackbox: Callable) -> None:
        self._box = blackbox

    def submit(self, points, prime: int) -> Future:
        future: Future = Future()
        assert self._box is not None, "start() first"
        try:
            future.set_result(evaluate_batch(self._box, points, prime))
        except BaseException as e:   # handed to whoever asks for the result
            future.set_exception(e)
        return future

    def close(self) -> None:
        self._box = None


class ThreadWorkers:
    """`count` threads of this process (0: one per core). Worth it for black
    boxes that release the GIL, as the learned evaluator does."""

    def __init__(self, count: int = 0) -> None:
        if not isinstance(count, int) or isinstance(count, bool) or count < 0:
            raise ValueError(f"ThreadWorkers: count must be an integer >= 0, got {count!r}")
        self.count = count or os.cpu_count() or 1
        self.name = f"{self.count} thread{'s' if self.count != 1 else ''}"
        self._pool: ThreadPoolExecutor | None = None
        self._box: Callable | None = None

    def start(self, blackbox: Callable) -> None:
        self._box = blackbox
        if self._pool is None:
            self._pool = ThreadPoolExecutor(self.count, thread_name_prefix="tarnwick-worker")

    def submit(self, points, prime: int) -> Future:
        assert self._pool is not None and self._box is not None, "start() first"
        return self._pool.submit(evaluate_batch, self._box, points, prime)

    def close(self) -> None:
        if self._pool is not None:
            self._pool.shutdown(wait=True, cancel_futures=True)
            self._pool = None
        self._box = None
