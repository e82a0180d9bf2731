"""Which rows and columns each tree of a forest learns from, drawn from the tree's seed.

A row's draw depends on the tree's seed and on the row itself (its values and
its target), never on its position. So the forest is the same whatever the
order of the rows (up to the rounding of sums taken in another order), a row
of weight 2 draws what two copies of it draw (they share the count, so the
tree sees weight 2 times the count either way), and a row of weight 0 changes
nothing. Sample weights then mean repeated rows, as scikit-learn's
conventions ask.

With ``bootstrap`` a row is drawn a Poisson number of times, of mean ``rate``
(1 for the classic bootstrap: as many draws as rows, expected): the Poisson
bootstrap, which draws every row on its own rather than all rows from one
multinomial. Without it a row is kept with probability ``rate`` (1: every row).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy.stats import poisson

from LumardTrees._outputs import by_output

_GOLDEN_GAMMA = np.uint64(0x9E3779B97F4A7C15)
_MIX_1 = np.uint64(0xBF58476D1CE4E5B9)
_MIX_2 = np.uint64(0x94D049BB133111EB)
# A Poisson count's table stops where the chance of a larger count is below what a float64 uniform resolves.
_TAIL = 2.0 ** -53


def _mixed(values: np.ndarray) -> np.ndarray:
    """SplitMix64 of every uint64 value: a bijection whose bits all depend on all bits of the value."""
    z = values + _GOLDEN_GAMMA
    z = (z ^ (z >> np.uint64(30))) * _MIX_1
    z = (z ^ (z >> np.uint64(27))) * _MIX_2
    return z ^ (z >> np.uint64(31))


def row_keys(X: np.ndarray, y: np.ndarray) -> np.ndarray:
    """A 64-bit key per row of X (n_samples, n_columns) and y (n_samples,) or (n_samples, n_outputs):
    equal rows get equal keys, other rows keys as good as independent."""
    import pandas as pd  # imported where used, not with the package

    keys = np.zeros(X.shape[0], dtype=np.uint64)
    for column in (*X.T, *by_output(np.asarray(y)).T):
        keys = _mixed(keys ^ pd.util.hash_array(np.asarray(column)))
    return keys


def _uniforms(keys: np.ndarray, seed: int) -> np.ndarray:
    """A uniform number in [0, 1) per key, as good as independent across keys and seeds."""
    salt = _mixed(np.full(1, seed, dtype=np.uint64))
    return (_mixed(keys ^ salt) >> np.uint64(11)).astype(np.float64) * 2.0 ** -53


@dataclass(frozen=True)
class Draws:
    """How a tree's rows and input columns are drawn.

    ``rate``: the mean count of a row (bootstrap) or the chance it is kept.
    ``kept_inputs``: how many input columns a tree learns from (None: all);
    ``input_of`` gives, for every column of X, its input column (a one-hot
    group is one input column).
    """

    bootstrap: bool
    rate: float
    kept_inputs: int | None
    input_of: np.ndarray

    def counts(self, keys: np.ndarray, seed: int) -> np.ndarray:
        """How many times the tree of ``seed`` draws each row."""
        uniforms = _uniforms(keys, seed)
        if not self.bootstrap:
            return (uniforms < self.rate).astype(np.int64)
        largest = int(poisson.isf(_TAIL, self.rate)) + 1
        return np.searchsorted(poisson.cdf(np.arange(largest), self.rate), uniforms, side="right")

    def hidden_columns(self, seed: int) -> np.ndarray:
        """The columns of X the tree of ``seed`` does not learn from, in increasing order."""
        n_inputs = int(self.input_of.max(initial=-1)) + 1
        if self.kept_inputs is None or self.kept_inputs >= n_inputs:
            return np.array([], dtype=np.int64)
        kept = np.random.default_rng(seed).choice(n_inputs, self.kept_inputs, replace=False)
        return np.flatnonzero(~np.isin(self.input_of, kept))

    def leaves_out_rows(self) -> bool:
        """Whether a tree may leave rows out, which out-of-bag estimates need."""
        return self.bootstrap or self.rate < 1.0
