"""The error a reconstruction raises when it cannot finish."""

from __future__ import annotations

from typing import Sequence


class ReconstructionError(RuntimeError):
    """The reconstruction could not finish: names the components and why.
    `components` lists them (empty when the fault is not theirs) and
    `reason` is the message without them."""

    def __init__(self, message: str, components: Sequence[int] = (), reason: str = ""):
        super().__init__(message)
        self.components = list(components)
        self.reason = reason or message


def _show(components: Sequence[int]) -> str:
    shown = ", ".join(map(str, components[:8]))
    return shown + (f" and {len(components) - 8} more" if len(components) > 8 else "")
