"""What a running reconstruction reports: snapshots for a progress display."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Progress:
    """One snapshot of a reconstruction.

    stage: "learning", "probing" (the line that gives the degrees), "levels"
    (the grid), "checking" (candidates at fresh points) or "done";
    detail: what the learning does now (with stage "learning");
    prime_index: 1 for the first prime, of at most max_primes;
    stage_done / stage_needed: evaluations back of those the stage has asked
    for so far (the probing line grows until the degrees are known);
    level / levels: grid levels solved, of the prime's levels;
    evaluations: points whose values are in (computed or reused from a
    checkpoint), all stages; in_flight: points submitted and not back;
    reused: points taken from a checkpoint; accepted / functions: functions
    reconstructed so far, of all; rate: evaluations per second computed by
    the workers since the start; workers: batches that run at once.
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
    stage_done: int = 0
    stage_needed: int = 0
    level: int = 0
    levels: int = 0
    max_primes: int = 0
    detail: str = ""

    @property
    def seconds_left(self) -> float | None:
        """The stage's time left at the rate so far, None when unknown."""
        left = self.stage_needed - self.stage_done
        if left <= 0 or self.rate <= 0:
            return None if left > 0 else 0.0
        return left / self.rate

    def line(self) -> str:
        """The snapshot as one line of plain text."""
        if self.stage == "learning":
            return "learning" + (f": {self.detail}" if self.detail else "")
        parts = [self.stage]
        if self.prime_index:
            parts.append(f"prime {self.prime_index}" + (f" of at most {self.max_primes}" if self.max_primes else ""))
        if self.levels:
            parts.append(f"level {self.level} of {self.levels}")
        if self.stage_needed:
            share = 100 * self.stage_done / self.stage_needed
            left = self.seconds_left
            parts.append(f"{self.stage_done}/{self.stage_needed} evaluations of the stage ({share:.0f}%"
                         + (f", about {format_seconds(left)} left" if left else "") + ")")
        parts.append(f"{self.evaluations} evaluations in all" + (f" ({self.reused} from the checkpoint)" if self.reused else ""))
        if self.in_flight:
            parts.append(f"{self.in_flight} in flight")
        if self.functions:
            parts.append(f"{self.accepted}/{self.functions} functions accepted")
        parts.append(f"{self.rate:.1f}/s on {self.workers} worker{'s' if self.workers != 1 else ''}")
        return ", ".join(parts)


def format_seconds(seconds: float) -> str:
    """A duration for people: "12 s", "3 min 20 s", "2 h 05 min"."""
    s = int(round(seconds))
    if s < 60:
        return f"{s} s"
    if s < 3600:
        return f"{s // 60} min {s % 60:02d} s"
    return f"{s // 3600} h {s % 3600 // 60:02d} min"
