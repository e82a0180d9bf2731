"""Targets and predictions by output: one column per output, one row per sample."""

from __future__ import annotations

import numpy as np


def by_output(values: np.ndarray) -> np.ndarray:
    """A 1-D array as one column; 2-D arrays are (n_samples, n_outputs) already."""
    return values[:, np.newaxis] if values.ndim == 1 else values
