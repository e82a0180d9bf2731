"""Which rows and columns each tree of a forest learns from, drawn from the tree's seed.

A forest learns from the distinct rows of its sample (``DistinctRows``): equal
rows (their values and their target) become one row whose weight is the sum of
theirs. A row's draw depends on the tree's seed and on the row itself, never
on its position. So the forest is the same whatever the order of the rows (up
to the rounding of sums taken in another order), a row of weight k is k
copies of it, and a row of weight 0 is a row that is not there: it draws
nothing and moves no other row's draw. Sample weights then mean repeated rows,
as scikit-learn's conventions ask.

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


@dataclass(frozen=True)
class DistinctRows:
    """The distinct rows of a weighted sample.

    ``first``: the index of the first of each distinct row's copies, in increasing order; ``of_row``: for every
    row of the sample, its distinct row; ``weights``: the summed weight of each distinct row's copies (0 when they
    all weigh nothing).
    """

    first: np.ndarray
    of_row: np.ndarray
    weights: np.ndarray

    @classmethod
    def of(cls, X: np.ndarray, targets: np.ndarray, weights: np.ndarray, keys: np.ndarray) -> DistinctRows:
        """The distinct rows of X and ``targets`` (the rows' ``keys`` from ``row_keys``), with ``weights``."""
        order = np.argsort(keys, kind="stable")
        run_starts = np.r_[True, keys[order[1:]] != keys[order[:-1]]]
        # Per position in key order, the first row of its run of equal keys (stable: the lowest index).
        heads = order[np.maximum.accumulate(np.where(run_starts, np.arange(len(order)), 0))]
        joined = np.flatnonzero(heads != order)
        # A row joins the first row of its key only when it holds the same values (any NaN being one missing
        # value): keys that collide (a chance of 2^-64 a pair) leave the rows that differ from it apart, as
        # they were, their own copies too.
        copies = joined[_same(X, order[joined], heads[joined]) & _same(targets, order[joined], heads[joined])]
        leaders = order.copy()
        leaders[copies] = heads[copies]
        leader_of_row = np.empty_like(order)
        leader_of_row[order] = leaders
        first, of_row = np.unique(leader_of_row, return_inverse=True)
        return cls(first, of_row, np.bincount(of_row, weights=weights, minlength=len(first)))

    def take(self, values: np.ndarray) -> np.ndarray:
        """Per distinct row, the entry of ``values`` (one per row of the sample) of its first copy: ``values``
        itself when no row is a copy of another."""
        return np.ascontiguousarray(values[self.first]) if len(self.first) < len(self.of_row) else values


def _same(values: np.ndarray, rows: np.ndarray, others: np.ndarray) -> np.ndarray:
    """Whether each of ``rows`` of ``values`` holds the values of the same entry of ``others``, as a tree tells
    values apart: 0.0 is -0.0, and a NaN any NaN."""
    mine, theirs = values[rows], values[others]
    same = (mine == theirs) | (np.isnan(mine) & np.isnan(theirs))
    return same.all(axis=tuple(range(1, same.ndim)))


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
