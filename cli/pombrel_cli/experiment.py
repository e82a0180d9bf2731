"""Fit a tree, refine copies of it with TAO for several lambda_ values, measure each."""

from __future__ import annotations

import copy
import time
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

from pombrel_cli.errors import CliError
from pombrel_cli.progress import ProgressBar

DEFAULT_SWEEPS = 10
VALIDATION_SHARE = 0.25
# Penalty weights tried by --lambda auto. Classification rewards are 0 or 1
# per sample, so these are absolute; regression rewards are minus squared or
# absolute errors, so there they are multiples of the target's spread.
AUTO_LAMBDAS = (0.0, 1e-3, 3e-3, 1e-2, 3e-2, 1e-1)
AUTO_LAMBDA_FACTORS = (0.0, 1e-3, 1e-2, 3e-2, 0.1, 0.3)


@dataclass(frozen=True)
class Metric:
    name: str
    higher_is_better: bool
    measure: Callable[[Any, np.ndarray, np.ndarray], float]

    def __call__(self, tree: Any, X: np.ndarray, y: np.ndarray) -> float:
        return float(self.measure(tree, X, y))


ACCURACY = Metric("accuracy", True, lambda tree, X, y: np.mean(tree.predict(X) == y))
R2 = Metric("R^2", True, lambda tree, X, y: tree.score(X, y))
MAE = Metric("MAE", False, lambda tree, X, y: np.mean(np.abs(tree.predict(X) - y)))


@dataclass(frozen=True)
class TreeSetup:
    """What to fit: the task, its criterion, and the tree's growth options."""

    task: str  # "classification" or "regression"
    criterion: str
    max_depth: int | None = 6
    categorical_groups: list[list[int]] = field(default_factory=list)
    pair_candidates: int = 0

    @property
    def metric(self) -> Metric:
        if self.task == "classification":
            return ACCURACY
        return MAE if self.criterion == "absolute_error" else R2

    @property
    def loss_words(self) -> str:
        if self.task == "classification":
            return "1 per correctly classified sample"
        return "minus the squared error" if self.criterion == "squared_error" else "minus the absolute error"

    def make_tree(self) -> Any:
        kind = ClassificationLumardTree if self.task == "classification" else RegressionLumardTree
        return kind(
            self.criterion,
            max_depth=self.max_depth,
            categorical_features=self.categorical_groups or None,
            pair_candidates=self.pair_candidates,
        )

    def target_scale(self, y: np.ndarray) -> float:
        """The spread that regression rewards are measured in: var(y) for
        squared error, mean absolute deviation from the median for absolute error."""
        if self.task == "classification":
            return 1.0
        y = np.asarray(y, dtype=np.float64)
        if self.criterion == "squared_error":
            return float(np.var(y))
        return float(np.mean(np.abs(y - np.median(y))))

    def auto_lambdas(self, y: np.ndarray) -> list[float]:
        if self.task == "classification":
            return list(AUTO_LAMBDAS)
        scale = self.target_scale(y)
        return [factor * scale for factor in AUTO_LAMBDA_FACTORS]


@dataclass(frozen=True)
class Split:
    X_train: np.ndarray
    y_train: np.ndarray
    X_test: np.ndarray
    y_test: np.ndarray


def split_rows(X: np.ndarray, y: np.ndarray, test_size: float, seed: int, stratify: bool) -> Split:
    """A fixed random split; stratified by class so that every class is seen in training."""
    if not 0.0 < test_size < 1.0:
        raise CliError(f"--test-size must lie strictly between 0 and 1; got {test_size:g}")
    rng = np.random.default_rng(seed)
    groups = [np.flatnonzero(y == c) for c in np.unique(y)] if stratify else [np.arange(len(y))]
    test: list[np.ndarray] = []
    for members in groups:
        members = rng.permutation(members)
        count = min(int(round(test_size * len(members))), len(members) - 1)
        test.append(members[:count])
    test_rows = np.sort(np.concatenate(test)).astype(np.int64)
    train_rows = np.setdiff1d(np.arange(len(y)), test_rows)
    if len(test_rows) == 0 or len(train_rows) < 2:
        raise CliError(
            f"holding out {test_size:.0%} of {len(y)} rows leaves {len(train_rows)} rows to train on and "
            f"{len(test_rows)} to test on; need at least 2 and 1"
        )
    return Split(X[train_rows], y[train_rows], X[test_rows], y[test_rows])


def refine_by_sweeps(tree: Any, X: np.ndarray, y: np.ndarray, lambda_: float, max_sweeps: int,
                     progress: ProgressBar, *, n_jobs: int = 1) -> int:
    """Refine `tree` in place one sweep per call; returns the sweeps run.

    The engine ends a run after a sweep that changes nothing, and each call
    starts from the tree as it is, so stopping at the first sweep that leaves
    ``to_dict()`` unchanged gives the tree that one call with
    ``n_runs=max_sweeps`` gives. The description holds everything a sweep
    reads (every router, bin table and leaf statistic), so when it is equal
    the next sweep would repeat this one.
    """
    before = tree.to_dict()["tree"]
    for sweep in range(1, max_sweeps + 1):
        Pombrel.Pombrel(tree, X, y, n_runs=1, lambda_=lambda_, n_jobs=n_jobs)
        after = tree.to_dict()["tree"]
        progress.update(sweep, f"sweep {sweep} of at most {max_sweeps}")
        if after == before:
            return sweep
        before = after
    return max_sweeps


@dataclass
class Outcome:
    """One row of the report: a tree and how it does."""

    label: str
    lambda_: float | None  # None for the fitted tree
    train: float
    test: float
    leaves: int
    depth: int
    sweeps: int | None
    seconds: float
    tree: Any  # compacted (see `reported_tree`): the tree the sizes count, which is shown and saved
    validation: float | None = None


def reported_tree(tree: Any, lambda_: float | None) -> Any:
    """The tree as the command reports, shows and saves it: without what no input reaches and, when
    refinement had a penalty, with every split whose leaves all predict the same merged into one leaf.
    It predicts as `tree` does."""
    return tree.compacted(merge_equal_leaves=lambda_ is not None and lambda_ > 0)


def fit_tree(setup: TreeSetup, data: Split) -> tuple[Any, float]:
    start = time.perf_counter()
    try:
        tree = setup.make_tree().fit(data.X_train, data.y_train)
    except ValueError as error:  # the tree's own checks of options and data
        raise CliError(f"cannot fit the tree: {error}") from None
    return tree, time.perf_counter() - start


def measure(setup: TreeSetup, data: Split, tree: Any, label: str, lambda_: float | None, sweeps: int | None,
            seconds: float) -> Outcome:
    shown = reported_tree(tree, lambda_)
    metric = setup.metric
    return Outcome(label, lambda_, metric(tree, data.X_train, data.y_train), metric(tree, data.X_test, data.y_test),
                   shown.n_leaves, shown.depth, sweeps, seconds, shown)


def lambda_text(value: float) -> str:
    if value == 0:
        return "0"
    return f"{value:.0f}" if value >= 100 else f"{value:.3g}"


def run_refinements(setup: TreeSetup, data: Split, lambdas: list[float], max_sweeps: int,
                    stage: str = "refining", *, n_jobs: int = 1) -> list[Outcome]:
    """The fitted tree, then one refined copy of it per lambda_."""
    fitted, seconds = fit_tree(setup, data)
    outcomes = [measure(setup, data, fitted, "fitted tree", None, None, seconds)]
    for lambda_ in lambdas:
        tree = copy.deepcopy(fitted)
        with ProgressBar(f"  {stage}, lambda_={lambda_text(lambda_)}", max_sweeps) as progress:
            start = time.perf_counter()
            sweeps = refine_by_sweeps(tree, data.X_train, data.y_train, lambda_, max_sweeps, progress, n_jobs=n_jobs)
            seconds = time.perf_counter() - start
        outcomes.append(measure(setup, data, tree, f"lambda_={lambda_text(lambda_)}", lambda_, sweeps, seconds))
    return outcomes


def choose_lambda(setup: TreeSetup, data: Split, lambdas: list[float], max_sweeps: int,
                  seed: int, *, n_jobs: int = 1) -> tuple[float, list[float]]:
    """The lambda_ whose refined tree scores best on a validation part of the
    training rows (ties go to the larger lambda_, the smaller tree), and every
    lambda_'s validation score."""
    stratify = setup.task == "classification"
    try:
        inner = split_rows(data.X_train, data.y_train, VALIDATION_SHARE, seed + 1, stratify)
    except CliError as error:
        raise CliError(f"--lambda auto validates on part of the training rows, but {error}; give --lambda") from None
    outcomes = run_refinements(setup, inner, lambdas, max_sweeps, "validating", n_jobs=n_jobs)[1:]
    sign = 1.0 if setup.metric.higher_is_better else -1.0
    scores = [o.test for o in outcomes]
    best = max(range(len(lambdas)), key=lambda k: (sign * scores[k], lambdas[k]))
    return lambdas[best], scores
