"""The spread of regression targets in reward units: what a regression split penalty is a multiple of."""

from __future__ import annotations

import numpy as np

from LumardTrees._outputs import by_output


def target_spread(criterion: str, y: np.ndarray, weights: np.ndarray) -> float:
    """The weighted variance (squared error) or mean absolute deviation from the median (absolute error)
    of the targets, summed over outputs."""
    targets = by_output(np.asarray(y, dtype=np.float64))
    if criterion == "squared_error":
        means = np.average(targets, axis=0, weights=weights)
        return float(np.sum(np.average((targets - means) ** 2, axis=0, weights=weights)))
    medians = [np.quantile(t, 0.5, weights=weights, method="inverted_cdf") for t in targets.T]
    return float(np.sum(np.average(np.abs(targets - medians), axis=0, weights=weights)))
