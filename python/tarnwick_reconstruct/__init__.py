"""Reconstruction of rational functions over the rationals from evaluations
modulo word-size primes.

    from tarnwick_reconstruct import reconstruct
    functions = reconstruct(blackbox, ["s", "t", "d"])

`blackbox(points, prime)` returns the values of every component at a batch of
points; see tarnwick_reconstruct.engine."""

from tarnwick_reconstruct.engine import ReconstructionStats, reconstruct
from tarnwick_reconstruct.errors import ReconstructionError
from tarnwick_reconstruct.progress import Progress
from tarnwick_reconstruct.rational_function import RationalFunction

__all__ = ["Progress", "RationalFunction", "ReconstructionError", "ReconstructionStats", "reconstruct"]


def __dir__() -> list[str]:
    # the public names only: what the implementation imports stays out of dir() and help()
    return sorted(__all__)
