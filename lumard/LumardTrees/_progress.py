"""Progress of long fits: lines on stdout at ``verbose >= 1``, and a listener the ``pombrel`` command installs.

A fit tells each stage it completes, numbered among the stages it plans
(``[3/14]``), with the seconds since it began and, once some work is done, an
estimate of the seconds left; and notes (what it will do, what it leaves out
and why) without numbers. By default nothing is shown.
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

    def note(self, text: str) -> None:
        """Tells ``text`` as it is."""
        self._tell(text, time.perf_counter() - self._began)

    def stage(self, index: int, planned: int, done: float, text: str) -> None:
        """Tells that stage ``index`` of the ``planned`` so far is complete, ``done`` (0 to 1) of the work."""
        elapsed = time.perf_counter() - self._began
        left = f"; about {_seconds(elapsed * (1 - done) / done)} left" if 0 < done < 1 else ""
        self._tell(f"[{index}/{planned}] {text}{left}", elapsed)

    def _tell(self, text: str, elapsed: float) -> None:
        if self._verbose >= 1:
            print(f"[{self._name}] {elapsed:8.2f} s  {text}", file=sys.stdout, flush=True)
        if self._listener is not None:
            self._listener(text, elapsed)


def _seconds(seconds: float) -> str:
    return f"{seconds:.0f} s" if seconds < 100 else f"{seconds / 60:.0f} min"


@contextmanager
def listening(listener: Listener) -> Iterator[None]:
    """Within the block, every fit in this context tells ``listener(text, seconds)`` its stages."""
    token = _listener.set(listener)
    try:
        yield
    finally:
        _listener.reset(token)
