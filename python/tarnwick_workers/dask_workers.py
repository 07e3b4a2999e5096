"""Evaluations on Dask workers: other processes of this machine (a local
cluster) or any machines a Dask scheduler reaches.

The black box is scattered to every worker once; each batch is then a task
that carries only its points and the prime. Dask moves the data, starts and
watches the workers and recomputes the tasks of a worker that dies.
"""

from __future__ import annotations

import logging
from typing import Any, Callable

from tarnwick_workers.workers import evaluate_batch


# A local cluster's diagnostics wake every process many times a second (the
# event-loop tick every 20 ms, the statistical profiler every 10 ms, ...). On
# a machine whose cores all evaluate, that costs several per cent of each
# core; batches last long enough for these slower rates.
QUIET_DIAGNOSTICS = {
    "distributed.admin.tick.interval": "1s",
    "distributed.admin.system-monitor.interval": "2s",
    "distributed.worker.profile.enabled": False,
    "distributed.worker.profile.interval": "1s",
    "distributed.worker.memory.monitor-interval": "1s",
    "distributed.scheduler.work-stealing-interval": "1s",
}


def _worker_environment(distributed_config: dict) -> dict:
    """The environment Dask's nanny gives a local worker process, without
    MALLOC_TRIM_THRESHOLD_: with it set, glibc hands every large block back
    to the system at once and maps it afresh for the next batch, so that
    each evaluation pays again for faulting in and zeroing its work arrays
    (a batch of 16 double box points took 143-208 ms with it against
    122-128 ms without)."""
    environ = dict(distributed_config.get("nanny", {}).get("pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    return environ


# Our batch tasks are named for the function they run.
TASK_PREFIX = "evaluate_batch-"


class CancelledBatchFilter(logging.Filter):
    """Drops the worker's warning that one of our batches ended with
    CancelledError: when a run ends, the batches asked for ahead of need are
    cancelled, and a local cluster closing stops those still running. Every
    other record passes, among them the same warning for tasks of others."""

    def filter(self, record: logging.LogRecord) -> bool:
        if record.levelno != logging.WARNING:
            return True
        message = record.getMessage()
        return not ("ended with CancelledError" in message and f"execute('{TASK_PREFIX}" in message)


def quiet_cancelled_batches(logger_name: str = "distributed.worker.state_machine") -> None:
    """Installs CancelledBatchFilter on the worker's state-machine logger,
    once per process."""
    logger = logging.getLogger(logger_name)
    if not any(isinstance(f, CancelledBatchFilter) for f in logger.filters):
        logger.addFilter(CancelledBatchFilter())


def _quiet_cancellations_plugin():
    """A worker plugin (distributed is optional, hence made here): each worker,
    and each one the nanny starts again, installs the filter when it joins."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class QuietCancellations(WorkerPlugin):
        name = "tarnwick-quiet-cancelled-batches"
        idempotent = True

        def setup(self, worker) -> None:
            quiet_cancelled_batches()

    return QuietCancellations()


def _distributed():
    try:
        import distributed
    except ImportError:   # an optional dependency
        raise RuntimeError("Dask workers need the distributed package: pip install 'tarnwick[dask]'") from None
    return distributed


class DaskWorkers:
    """Workers of a Dask cluster. `scheduler`: a scheduler's address
    ("tcp://host:8786"), a distributed.Client, or None together with
    `local=N` to start a cluster of N worker processes on this machine (one
    thread each), closed again by close(). `timeout`: seconds to reach the
    scheduler and, in start(), for its first worker; RuntimeError past it."""

    def __init__(self, scheduler: Any = None, local: int = 0, timeout: float = 60.0) -> None:
        distributed = _distributed()
        self._cluster = None
        self._own_client = False
        if scheduler is None:
            if not isinstance(local, int) or isinstance(local, bool) or local < 1:
                raise ValueError(f"DaskWorkers: local must be a number of workers >= 1, got {local!r}")
            import dask

            settings = dict(QUIET_DIAGNOSTICS)
            settings["distributed.nanny.pre-spawn-environ"] = _worker_environment(dask.config.get("distributed"))
            with dask.config.set(settings):
                self._cluster = distributed.LocalCluster(n_workers=local, threads_per_worker=1, processes=True,
                                                         dashboard_address=":0")   # any free port
            self.client = distributed.Client(self._cluster)
            self._own_client = True
            # the workers write to this process's terminal: keep our expected
            # cancellations off it (on another's cluster, their logs are theirs)
            register = getattr(self.client, "register_plugin", None) or self.client.register_worker_plugin
            register(_quiet_cancellations_plugin())
        elif isinstance(scheduler, str):
            try:
                self.client = distributed.Client(scheduler, timeout=timeout)
            except (OSError, TimeoutError, ValueError) as e:
                reason = str(e).splitlines()[0] if str(e) else type(e).__name__
                why = "" if "timed out" in reason.lower() else f" ({reason})"
                raise RuntimeError(f"cannot reach the Dask scheduler at {scheduler} within {timeout:g} s{why}") from None
            self._own_client = True
        else:
            self.client = scheduler
        self._timeout = timeout
        self._box: Any = None
        where = "a local cluster" if self._cluster is not None else f"the scheduler at {self.client.scheduler.address}"
        self._where = where

    @property
    def count(self) -> int:
        """Threads over all workers that the scheduler knows now."""
        workers = self.client.scheduler_info().get("workers", {})
        return max(1, sum(int(w.get("nthreads", 1)) for w in workers.values()))

    @property
    def name(self) -> str:
        workers = self.client.scheduler_info().get("workers", {})
        return f"{len(workers)} Dask worker{'s' if len(workers) != 1 else ''} on {self._where}"

    def start(self, blackbox: Callable) -> None:
        try:
            self.client.wait_for_workers(1, timeout=self._timeout)
        except TimeoutError:
            raise RuntimeError(f"no Dask worker joined {self._where} within {self._timeout:g} s") from None
        self._release()   # an earlier run's black box
        self._box = self.client.scatter(blackbox, broadcast=True, hash=False)

    def _release(self) -> None:
        if self._box is not None:
            try:
                self._box.release()
            except Exception:   # the client may already be gone
                pass
            self._box = None

    def submit(self, points, prime: int):
        assert self._box is not None, "start() first"
        return self.client.submit(evaluate_batch, self._box, points, prime, pure=False)

    def close(self) -> None:
        self._release()
        if self._own_client:
            self.client.close()
        if self._cluster is not None:
            self._cluster.close()
            self._cluster = None
