"""Cells of the Markdown tables that the bench scripts write into bench/results.md: whether a goal is met, a
goal's row, and a mean over the splits with its spread."""

from __future__ import annotations

from typing import Sequence

import numpy as np


def verdict(met: bool) -> str:
    return "met" if met else "**not met**"


def goal_row(goal: str, measured: str, met: bool) -> str:
    """A row of a table of goals: | goal | measured | verdict |."""
    return f"| {goal} | {measured} | {verdict(met)} |"


def spread(values: Sequence[float] | np.ndarray, form: str, spread_form: str | None = None) -> str:
    """The mean of ``values`` in ``form``, with their standard deviation (in ``spread_form``, else ``form``) where
    there are several."""
    values = np.asarray(values, dtype=float)
    deviation = f" ± {format(values.std(), spread_form or form)}" if len(values) > 1 else ""
    return format(values.mean(), form) + deviation
