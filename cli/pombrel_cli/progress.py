"""A one-line progress bar on stderr, redrawn in place."""

from __future__ import annotations

import sys
from typing import TextIO

BAR_WIDTH = 24


class ProgressBar:
    """Shows `done` of at most `total` steps of one task.

    It draws only on a terminal (pipes and captured output would collect
    every redraw), and clears its line when closed so that the report that
    follows starts on a clean line.
    """

    def __init__(self, label: str, total: int, stream: TextIO | None = None, enabled: bool | None = None):
        self.label = label
        self.total = max(total, 1)
        self.stream = sys.stderr if stream is None else stream
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self._width = 0

    def update(self, done: int, note: str = "") -> None:
        if not self.enabled:
            return
        filled = round(BAR_WIDTH * min(done, self.total) / self.total)
        line = f"{self.label} [{'#' * filled}{'.' * (BAR_WIDTH - filled)}] {note}"
        self.stream.write("\r" + line.ljust(self._width))
        self.stream.flush()
        self._width = max(self._width, len(line))

    def close(self) -> None:
        if self.enabled and self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()

    def __enter__(self) -> ProgressBar:
        self.update(0)
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()
