"""What a reconstruction did: ReconstructionStats."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class ReconstructionStats:
    """What a reconstruction did: evaluations per prime, the primes, the
    largest degrees, and time spent in the black box and in interpolation."""

    variables: int = 0
    components: int = 0
    primes: list[int] = field(default_factory=list)
    evaluations: list[int] = field(default_factory=list)   # per prime, checks included
    max_num_degree: int = -1
    max_den_degree: int = 0
    dense_bound: int = 0       # unknown coefficients of the largest component, the fewest evaluations possible
    evaluation_seconds: float = 0.0    # waiting for evaluations
    reconstruction_seconds: float = 0.0
    restarts: int = 0
    shared_denominators: int = 0   # functions that took another's denominator (most at one prime)
    reused: int = 0            # points found in a checkpoint
    restored: int = 0          # points whose level's interpolation state the checkpoint held instead
    known_support_functions: int = 0   # images of later primes solved over an earlier prime's monomials
    computed: int = 0          # points the workers evaluated, those asked for ahead included
    batches: int = 0           # batches they evaluated
    workers: int = 1           # batches that ran at once
    busy_seconds: float = 0.0  # time the workers spent in the black box, summed over workers
    wall_seconds: float = 0.0  # the whole reconstruction

    @property
    def total_evaluations(self) -> int:
        return sum(self.evaluations)

    @property
    def idle_share(self) -> float:
        """The share of the workers' time not spent evaluating: 1 - busy / (workers * wall)."""
        capacity = self.workers * self.wall_seconds
        return max(0.0, 1.0 - self.busy_seconds / capacity) if capacity > 0 else 0.0
