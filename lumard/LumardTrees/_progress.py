"""Progress of long fits: lines on stdout at ``verbose >= 1``, and a listener the ``pombrel`` command installs.

A fit reports each stage (choosing the tree, each start's path on each
validation part, the final refinement) with the seconds since it began. By
default nothing is shown.
"""

from __future__ import annotations

import sys
import time
from contextlib import contextmanager
from contextvars import ContextVar
from typing import Callable, Iterator

Listener = Callable[[str, float], None]
_listener: ContextVar[Listener | None] = ContextVar("LumardTrees progress listener", default=None)


class Progress:
    """The stages of one fit, told to stdout when ``verbose`` is at least 1 and to the installed listener."""

    def __init__(self, name: str, verbose: int):
        self._name = name
        self._verbose = verbose
        self._listener = _listener.get()
        self._began = time.perf_counter()

    def stage(self, text: str) -> None:
        elapsed = time.perf_counter() - self._began
        if self._verbose >= 1:
            print(f"[{self._name}] {elapsed:8.2f} s  {text}", file=sys.stdout, flush=True)
        if self._listener is not None:
            self._listener(text, elapsed)


@contextmanager
def listening(listener: Listener) -> Iterator[None]:
    """Within the block, every fit in this context tells ``listener(text, seconds)`` its stages."""
    token = _listener.set(listener)
    try:
        yield
    finally:
        _listener.reset(token)
