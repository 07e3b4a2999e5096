"""What a running reconstruction reports: snapshots for a progress display."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Progress:
    """One snapshot of a reconstruction.

    stage: "learning", "probing" (the line that gives the degrees), "levels"
    (the grid), "checking" (candidates at fresh points) or "done";
    prime_index: 1 for the first prime; evaluations: points whose values are
    in (computed or reused from a checkpoint); in_flight: points submitted and
    not back; reused: points taken from a checkpoint; accepted / functions:
    functions reconstructed so far, of all; rate: evaluations per second
    computed by the workers since the start; workers: batches that run at once.
    """

    stage: str
    prime_index: int = 0
    prime: int = 0
    evaluations: int = 0
    in_flight: int = 0
    reused: int = 0
    accepted: int = 0
    functions: int = 0
    rate: float = 0.0
    workers: int = 1
    elapsed: float = 0.0

    def line(self) -> str:
        """The snapshot as one line of plain text."""
        parts = [f"{self.stage}"]
        if self.prime_index:
            parts.append(f"prime {self.prime_index}")
        parts.append(f"{self.evaluations} evaluations" + (f" ({self.reused} from the checkpoint)" if self.reused else ""))
        if self.in_flight:
            parts.append(f"{self.in_flight} in flight")
        if self.functions:
            parts.append(f"{self.accepted}/{self.functions} functions")
        parts.append(f"{self.rate:.1f}/s on {self.workers} worker{'s' if self.workers != 1 else ''}")
        return ", ".join(parts)
