"""What the TAO estimators and the TAO forests share about refining a tree: the rows a refinement reads, the unit
its penalty is priced in, the engine's call, and the scores and sizes of refined trees.

The penalty is priced in reward units per sample: a classification sample earns 1 when its class is right, a
regression sample minus its squared or absolute error, so a regression penalty is a multiple of the target's spread
(``reward_unit``). Refinement reads the rows that carry weight, their weights scaled to a mean of 1 (``Rows.
for_refinement``): rows without weight change no reward, and the penalty then means the same for weights of any
scale.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, replace
from typing import Any

import numpy as np

import Pombrel
from LumardTrees import _class_labels
from LumardTrees._outputs import by_output
from LumardTrees._structure import OBLIQUE
from LumardTrees._target_spread import target_spread


# The care rows a node's L1 path of oblique routers is solved on, at most, in the estimators and forests: a
# sample of this many keeps the held-out accuracy of the whole node's path and costs the same on any node
# (bench/results.md, "One oblique sweep").
DEFAULT_OBLIQUE_SAMPLE_ROWS = 5_000
# What ``leaf_model`` of ``Pombrel.Pombrel`` takes.
CONSTANT, LINEAR = "constant", "linear"
# Each node's L1 path of oblique routers where it need not be exact (a search that ranks starts, a forest that
# averages its trees): half the engine's points, each solved less tightly, for half the time.
COARSE_OBLIQUE_PATH = (("oblique_points", 10), ("oblique_tolerance", 1e-4))


@dataclass(frozen=True)
class Rows:
    """Samples as the tree reads them, their targets and their weights."""

    X: np.ndarray
    y: np.ndarray
    weights: np.ndarray

    def __len__(self) -> int:
        return len(self.y)

    def take(self, rows: np.ndarray) -> Rows:
        return Rows(np.ascontiguousarray(self.X[rows]), self.y[rows], self.weights[rows])

    def carrying(self) -> Rows:
        """The rows that carry weight."""
        carrying = self.weights > 0
        return self if carrying.all() else self.take(np.flatnonzero(carrying))

    def for_refinement(self) -> Rows:
        """The rows that carry weight, their weights scaled to a mean of 1."""
        rows = self.carrying()
        return Rows(rows.X, rows.y, (rows.weights / rows.weights.mean(dtype=np.float64)).astype(np.float32))

    def sample(self, size: int | None, seed: int, strata: np.ndarray | None) -> Rows:
        """``size`` of these rows drawn without replacement (all of them when None or too many), in their order,
        each stratum in proportion to its rows."""
        if size is None or size >= len(self):
            return self
        return self.take(sampled_rows(len(self), size, np.random.default_rng(seed), strata))


def sampled_rows(n: int, size: int, rng: np.random.Generator, strata: np.ndarray | None) -> np.ndarray:
    """``size`` of ``n`` row indices, sorted, drawn so that each stratum keeps its share (at least one row of a
    stratum that has rows, as far as ``size`` allows)."""
    if strata is None:
        return np.sort(rng.choice(n, size, replace=False))
    labels, inverse, counts = np.unique(strata, return_inverse=True, return_counts=True)
    quotas = np.maximum(1, np.floor(counts * size / n)).astype(np.int64)
    # Largest remainders first, until the quotas add up to size.
    while quotas.sum() > size:
        quotas[np.argmax(quotas)] -= 1
    order = np.argsort(-(counts * size / n - quotas), kind="stable")
    for k in order[:size - quotas.sum()]:
        quotas[k] += 1
    chosen = [rng.choice(np.flatnonzero(inverse == k), min(quota, count), replace=False)
              for k, (quota, count) in enumerate(zip(quotas, counts))]
    return np.sort(np.concatenate(chosen))


def reward_unit(criterion: str, y: np.ndarray, weights: np.ndarray) -> float:
    """What a penalty of 1 is worth in reward units per sample: 1 for classification (a sample earns 1 when its
    class is right), the spread of the targets for regression (summed over outputs)."""
    if criterion in ("gini", "entropy"):
        return 1.0
    return target_spread(criterion, y, weights)


@dataclass(frozen=True)
class Refinement:
    """How a tree is refined: ``Pombrel.Pombrel``'s options but the penalty. ``oblique_path`` shapes each node's
    L1 path (empty: the engine's exact path)."""

    n_runs: int
    penalty_scope: str
    n_jobs: int = 1
    oblique_path: tuple[tuple[str, Any], ...] = ()
    oblique_sample_rows: int | None = None
    max_oblique_features: int | None = None

    def refine(self, tree: Any, rows: Rows, penalty: float, oblique: bool, cache: Any = None,
               linear: bool = False) -> None:
        """Refines ``tree`` in place at ``penalty`` (in reward units) on ``rows`` as ``for_refinement`` gives
        them, looking oblique paths up in ``cache``, with linear leaves where ``linear``."""
        Pombrel.Pombrel(tree, rows.X, rows.y, sample_weight=rows.weights, n_runs=self.n_runs, lambda_=penalty,
                        n_jobs=self.n_jobs, oblique=oblique, penalty_scope=self.penalty_scope,
                        oblique_cache=cache if oblique else None, oblique_sample_rows=self.oblique_sample_rows,
                        max_oblique_features=self.max_oblique_features, leaf_model=leaf_model_of(linear),
                        **dict(self.oblique_path))

    def with_jobs(self, n_jobs: int) -> Refinement:
        return replace(self, n_jobs=n_jobs)


def leaf_model_of(linear: bool) -> str:
    return LINEAR if linear else CONSTANT


def check_leaf_model(leaf_model: str, criterion: str) -> None:
    """ValueError for linear leaves under another criterion than squared error: a linear leaf is a least-squares
    fit (``Pombrel.Pombrel`` refuses them under absolute error)."""
    if leaf_model == LINEAR and criterion != "squared_error":
        raise ValueError(f'leaf_model="linear" needs criterion="squared_error": a linear leaf is a least-squares '
                         f'fit; got criterion="{criterion}"')


def size_of(tree: Any) -> tuple[int, int]:
    """The leaves of ``tree`` and its size: the leaves plus the weights of each oblique router beyond its first
    and the weights of linear leaves."""
    structure = tree.structure
    leaves = int(np.count_nonzero(structure.is_leaf))
    oblique = structure.router_kind == OBLIQUE
    terms = np.diff(structure.term_offsets)[oblique]
    return leaves, leaves + int(np.sum(terms - 1)) + structure.n_leaf_terms


def weighted_accuracy(predicted: np.ndarray, truth: np.ndarray, weights: np.ndarray) -> float:
    """The share of the weight of rows whose labels are all predicted right, averaged over outputs; labels as
    (n_samples, n_outputs) arrays or, for one output, 1-D."""
    right = by_output(predicted) == by_output(truth)
    return float(np.mean(np.average(right, axis=0, weights=weights)))


class Scorer:
    """A validation score of a tree on rows, higher is better, with its standard error over the rows."""

    name: str

    def __call__(self, tree: Any, rows: Rows) -> tuple[float, float]:
        losses, score = self.losses(tree, rows)
        weights = rows.weights.astype(np.float64)
        total = weights.sum()
        if total <= 0:
            return math.nan, math.nan
        mean = np.average(losses, weights=weights)
        error = math.sqrt(float(np.sum((weights * (losses - mean)) ** 2))) / total
        return score, error

    def losses(self, tree: Any, rows: Rows) -> tuple[np.ndarray, float]:
        """Each row's share of the score (the score falls as it rises) and the score."""
        raise NotImplementedError

    def shown(self, score: float) -> str:
        return f"{self.name} {score:.4f}"


class Accuracy(Scorer):
    """Weighted accuracy, averaged over outputs."""

    name = "accuracy"

    def losses(self, tree: Any, rows: Rows) -> tuple[np.ndarray, float]:
        # The native prediction: the rows were checked once, in fit.
        predicted = _class_labels.decode(tree._label_arrays(), tree._predict(rows.X))
        wrong = (predicted != by_output(rows.y)).mean(axis=1)
        return wrong, weighted_accuracy(predicted, rows.y, rows.weights)


class RSquared(Scorer):
    """R^2 averaged over outputs, as scikit-learn's ``r2_score`` averages it; computed here rather than by
    ``r2_score``, whose input checks cost more than the scoring itself on the search's small parts."""

    name = "R^2"

    def losses(self, tree: Any, rows: Rows) -> tuple[np.ndarray, float]:
        truth = by_output(np.asarray(rows.y, dtype=np.float64))
        squared = (truth - tree._predict(rows.X)) ** 2
        residual = np.average(squared, axis=0, weights=rows.weights)
        spread = np.average((truth - np.average(truth, axis=0, weights=rows.weights)) ** 2, axis=0,
                            weights=rows.weights)
        # A constant target scores 1 when it is predicted exactly and 0 otherwise, as in r2_score.
        with np.errstate(divide="ignore", invalid="ignore"):
            r2 = np.where(spread > 0, 1.0 - residual / spread, np.where(residual == 0, 1.0, 0.0))
            shares = np.where(spread > 0, squared / spread, 0.0).mean(axis=1)
        return shares, float(np.mean(r2))


class NegatedMeanAbsoluteError(Scorer):
    """Minus the weighted mean absolute error, averaged over outputs."""

    name = "MAE"

    def losses(self, tree: Any, rows: Rows) -> tuple[np.ndarray, float]:
        truth = by_output(np.asarray(rows.y, dtype=np.float64))
        errors = np.abs(truth - tree._predict(rows.X)).mean(axis=1)
        return errors, -float(np.average(errors, weights=rows.weights))

    def shown(self, score: float) -> str:
        return f"{self.name} {-score:.4g}"


def scorer_for(criterion: str) -> Scorer:
    if criterion in ("gini", "entropy"):
        return Accuracy()
    return NegatedMeanAbsoluteError() if criterion == "absolute_error" else RSquared()
