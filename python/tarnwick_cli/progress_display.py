"""Progress of a reconstruction on the terminal: a live display when the
output is a terminal, plain log lines when it is not."""

from __future__ import annotations

import sys
import threading
import time
from typing import TextIO

from tarnwick_reconstruct import Progress


class ProgressDisplay:
    """`text(line)` prints a stage's line; `update(snapshot)` (from any
    thread) shows a Progress snapshot: live on a terminal, else as a log line
    when the stage or prime changes and every `interval` seconds."""

    def __init__(self, stream: TextIO | None = None, live: bool | None = None, interval: float = 10.0):
        self.stream = stream or sys.stdout
        self.interval = interval
        self._lock = threading.Lock()
        self._last_line = 0.0
        self._last_key: tuple | None = None
        self._start = time.perf_counter()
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
                self._live = Live("", console=self._console, refresh_per_second=4, transient=True)
                self._live.start()

    def text(self, line: str) -> None:
        with self._lock:
            if self._live is not None:
                self._console.print(line, markup=False, highlight=False)
            else:
                print(line, file=self.stream, flush=True)

    def update(self, snap: Progress) -> None:
        with self._lock:
            if self._live is not None:
                from rich.text import Text

                self._live.update(Text(self._render(snap)))
                return
            now = time.perf_counter()
            key = (snap.stage, snap.prime_index)
            if key == self._last_key and now - self._last_line < self.interval:
                return
            if snap.stage in ("learning", "done"):
                return
            self._last_key, self._last_line = key, now
            print(f"[{now - self._start:7.1f} s] {snap.line()}", file=self.stream, flush=True)

    @staticmethod
    def _render(snap: Progress) -> str:
        bar_width = 30
        share = snap.accepted / snap.functions if snap.functions else 0.0
        bar = "#" * int(share * bar_width) + "-" * (bar_width - int(share * bar_width))
        return (f"{snap.stage:<9} prime {snap.prime_index or '-'}  [{bar}] {snap.accepted}/{snap.functions} functions\n"
                f"          {snap.evaluations} evaluations"
                + (f" ({snap.reused} from the checkpoint)" if snap.reused else "")
                + f", {snap.in_flight} in flight, {snap.rate:.1f}/s on {snap.workers} worker"
                + ("s" if snap.workers != 1 else "") + f", {snap.elapsed:.1f} s")

    def close(self) -> None:
        with self._lock:
            if self._live is not None:
                self._live.stop()
                self._live = None
