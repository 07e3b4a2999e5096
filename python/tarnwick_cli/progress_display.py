"""Progress of long work on the terminal: a live display when the output is
a terminal, plain log lines when it is not."""

from __future__ import annotations

import sys
import threading
import time
from typing import TextIO

from tarnwick_reconstruct import Progress
from tarnwick_reconstruct.progress import format_seconds

BAR_WIDTH = 20


def log_interval(elapsed: float) -> float:
    """Seconds between two log lines without a terminal: every 10 s at first,
    then a tenth of the time so far (a long run's log stays short), at most
    every 5 minutes."""
    return min(300.0, max(10.0, elapsed / 10))


class ProgressDisplay:
    """`text(line)` prints a stage's line; `update(snapshot)` (from any
    thread) shows a Progress snapshot of a reconstruction; `count(label, done,
    total, unit)` shows other counted work (writing a table). On a terminal
    the display is live (rich); otherwise a log line is printed when the stage
    or prime changes and at `log_interval`s (or every `interval` seconds when
    given)."""

    def __init__(self, stream: TextIO | None = None, live: bool | None = None, interval: float | None = None):
        self.stream = stream or sys.stdout
        self.interval = interval
        self._lock = threading.Lock()
        self._last_line = 0.0
        self._last_key: tuple | None = None
        self._start = time.perf_counter()
        self._stage_start = self._start
        self._snap: Progress | None = None
        self._count: tuple[str, int, int, str] | None = None
        self._live = None
        if live is None:
            live = bool(getattr(self.stream, "isatty", lambda: False)())
        if live:
            try:
                from rich.console import Console
                from rich.live import Live
            except ImportError:   # no rich: log lines
                live = False
            else:
                self._console = Console(file=self.stream)
                # the renderable is drawn afresh at each refresh: elapsed times
                # and the spinner move while one long call of the core runs
                self._live = Live(_Renderable(self), console=self._console, refresh_per_second=4,
                                  transient=True)
                self._live.start()

    def text(self, line: str) -> None:
        with self._lock:
            if self._live is not None:
                self._console.print(line, markup=False, highlight=False)
            else:
                print(line, file=self.stream, flush=True)

    def update(self, snap: Progress) -> None:
        with self._lock:
            now = time.perf_counter()
            old = self._snap
            if old is None or (old.stage, old.prime_index, old.detail) != (snap.stage, snap.prime_index, snap.detail):
                self._stage_start = now
            self._snap, self._count = snap, None
            if self._live is not None or snap.stage == "done":
                return
            self._log(now, (snap.stage, snap.prime_index, snap.detail), snap.line())

    def count(self, label: str, done: int, total: int, unit: str = "") -> None:
        with self._lock:
            now = time.perf_counter()
            if self._count is None or self._count[0] != label:
                self._stage_start = now
            self._count = (label, done, total, unit)
            if self._live is not None:
                return
            share = 100 * done / total if total else 100.0
            self._log(now, (label, done == total), f"{label}: {done:,}/{total:,} {unit} ({share:.0f}%)".rstrip())

    def _log(self, now: float, key: tuple, line: str) -> None:
        interval = self.interval if self.interval is not None else log_interval(now - self._start)
        if key == self._last_key and now - self._last_line < interval:
            return
        self._last_key, self._last_line = key, now
        print(f"[{now - self._start:7.1f} s] {line}", file=self.stream, flush=True)

    def render(self) -> str:
        """What the live display shows now. Takes no lock: rich calls this
        holding its own, which text() takes inside ours; the state is read
        from attributes that are replaced whole."""
        now = time.perf_counter()
        counted, snap, stage_start = self._count, self._snap, self._stage_start
        if counted is not None:
            label, done, total, unit = counted
            share = done / total if total else 1.0
            rate = done / (now - stage_start) if now > stage_start else 0.0
            left = f", about {format_seconds((total - done) / rate)} left" if 0 < done < total and rate else ""
            return f"{label}  {_bar(share)} {done:,}/{total:,} {unit} ({100 * share:.0f}%{left})"
        if snap is None:
            return ""
        return render_snapshot(snap, now - stage_start, now - self._start)

    def close(self) -> None:
        with self._lock:
            if self._live is not None:
                self._live.stop()
                self._live = None


def _bar(share: float) -> str:
    filled = int(max(0.0, min(1.0, share)) * BAR_WIDTH)
    return "[" + "#" * filled + "-" * (BAR_WIDTH - filled) + "]"


_SPINNER = "|/-\\"


def render_snapshot(snap: Progress, stage_seconds: float, total_seconds: float) -> str:
    """Lines for the live display, each within 80 columns: the stage (prime,
    grid level), a bar of the stage's own evaluations with the time left, and
    the whole run's counts."""
    if snap.stage == "learning":
        spin = _SPINNER[int(total_seconds * 4) % len(_SPINNER)]
        return (f"learning {spin} {snap.detail or 'generating the IBP relations and eliminating'}, "
                f"{format_seconds(stage_seconds)}")
    first = f"{snap.stage}, prime {snap.prime_index or '-'}" + (f" of at most {snap.max_primes}" if snap.max_primes else "")
    if snap.levels and snap.stage == "levels":
        first += f", level {snap.level}/{snap.levels}"
    lines = [first]
    if snap.stage_needed:
        share = snap.stage_done / snap.stage_needed
        left = snap.seconds_left
        lines.append(f"  {_bar(share)} {snap.stage_done}/{snap.stage_needed} evaluations ({100 * share:.0f}%"
                     + (f", about {format_seconds(left)} left" if left else "") + ")")
    lines.append(f"  {snap.evaluations} evaluations"
                 + (f" ({snap.reused} reused)" if snap.reused else "")
                 + f", {snap.in_flight} in flight, {snap.rate:.0f}/s on {snap.workers} worker"
                 + ("s" if snap.workers != 1 else "")
                 + (f", {snap.accepted}/{snap.functions} functions" if snap.functions else "")
                 + f", {format_seconds(total_seconds)}")
    return "\n".join(lines)


class _Renderable:
    """Rich draws this at every refresh: the display's state at that moment."""

    def __init__(self, display: ProgressDisplay):
        self.display = display

    def __rich__(self):
        from rich.text import Text

        # lines cut at the terminal's width rather than wrapped: a wrapped
        # line would leave the display's redraw a line short
        return Text(self.display.render(), no_wrap=True, overflow="ellipsis")
