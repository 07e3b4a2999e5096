"""Workers for evaluations, and the checkpoint that makes runs resumable.

    from tarnwick_workers import ThreadWorkers, DaskWorkers, Checkpoint
"""

from tarnwick_workers.checkpoint import Checkpoint, CheckpointError
from tarnwick_workers.dask_workers import DaskWorkers
from tarnwick_workers.workers import InlineWorkers, ThreadWorkers, evaluate_batch

__all__ = ["Checkpoint", "CheckpointError", "DaskWorkers", "InlineWorkers", "ThreadWorkers", "evaluate_batch"]


def __dir__() -> list[str]:
    # the public names only: what the implementation imports stays out of dir() and help()
    return sorted(__all__)
