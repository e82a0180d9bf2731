"""Fit TAO estimators on a train/test split and measure them, for the report and the figure."""

from __future__ import annotations

import time
from dataclasses import dataclass, field, replace
from typing import Any, Callable

import numpy as np
import pandas as pd
from sklearn.dummy import DummyClassifier
from sklearn.metrics import accuracy_score, mean_absolute_error, r2_score
from sklearn.model_selection import train_test_split

from LumardTrees import TAOClassifier, TAORegressor
from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES
from LumardTrees._refinement import reward_unit
from LumardTrees._tao_estimators import AUTO, DEFAULT_PENALTY_SCOPE, DEFAULT_RUNS
from LumardTrees._validation_curve import chosen_start, linear_starts, start_name

from pombrel_cli.errors import CliError, one_line



@dataclass(frozen=True)
class Metric:
    name: str
    higher_is_better: bool
    of_predictions: Callable[[np.ndarray, np.ndarray], float]  # scikit-learn's metric of (truth, predictions)
    # The estimators' validation score in this metric (they maximise minus the MAE).
    from_validation: Callable[[float], float] = float

    def __call__(self, model: Any, X: Any, y: np.ndarray) -> float:
        return float(self.of_predictions(y, model.predict(X)))


# What the estimators' score() gives: accuracy for a classification, R^2 for a regression.
ACCURACY = Metric("accuracy", True, accuracy_score)
R2 = Metric("R^2", True, r2_score)
MAE = Metric("MAE", False, mean_absolute_error, lambda score: -score)


def metric_of(task: str, criterion: str) -> Metric:
    """What the report measures a model of `task` fitted with `criterion` in."""
    if task == "classification":
        return ACCURACY
    return MAE if criterion == "absolute_error" else R2


@dataclass(frozen=True)
class Setup:
    """What to fit: the task, its criterion, and the options of the TAO estimator."""

    task: str  # "classification" or "regression"
    criterion: str
    max_depth: int | str = AUTO  # as the estimators: chosen with the penalty
    categorical: tuple[str, ...] = ()  # numeric columns of category codes
    pair_candidates: int = 0
    penalty_scope: str = DEFAULT_PENALTY_SCOPE
    max_categories: int = DEFAULT_MAX_CATEGORIES
    n_runs: int = DEFAULT_RUNS
    n_jobs: int = 1
    seed: int = 0
    class_weight: Any = None  # classification only: "balanced", or a dict of label to weight
    oblique: bool | str = AUTO  # as the estimators: tried on small data
    leaf_model: str = AUTO  # regression only: as TAORegressor, linear leaves tried under squared error

    @property
    def metric(self) -> Metric:
        return metric_of(self.task, self.criterion)

    @property
    def loss_words(self) -> str:
        if self.task == "classification":
            return "1 per correctly classified sample"
        return "minus the squared error" if self.criterion == "squared_error" else "minus the absolute error"

    def estimator(self, split_penalty: float | str, **options: Any) -> Any:
        kind = TAOClassifier if self.task == "classification" else TAORegressor
        settings = dict(max_depth=self.max_depth, categorical_features=list(self.categorical) or None,
                        pair_candidates=self.pair_candidates, split_penalty=split_penalty,
                        penalty_scope=self.penalty_scope, n_runs=self.n_runs, max_categories=self.max_categories,
                        random_state=self.seed, n_jobs=self.n_jobs, oblique=self.oblique)
        if self.class_weight is not None:
            settings["class_weight"] = self.class_weight
        if self.task == "regression":
            settings["leaf_model"] = self.leaf_model
        return kind(self.criterion, **{**settings, **options})


@dataclass(frozen=True)
class Split:
    X_train: Any
    y_train: np.ndarray
    X_test: Any
    y_test: np.ndarray


def split_rows(X: Any, y: np.ndarray, test_size: float, seed: int, stratify: bool) -> Split:
    """A fixed random split, stratified by class where every class has two rows to share."""
    if not 0.0 < test_size < 1.0:
        raise CliError(f"--test-size must lie strictly between 0 and 1; got {test_size:g}")
    strata = None
    if stratify:
        _, counts = np.unique(y.astype(str), return_counts=True)
        strata = y if counts.min() >= 2 and len(counts) <= min(test_size, 1 - test_size) * len(y) else None
    try:
        X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=test_size, random_state=seed,
                                                            stratify=strata)
    except ValueError:
        raise CliError(f"holding out {test_size:.0%} of {len(y)} rows leaves too few rows to train or test on") from None
    if len(y_train) < 2:
        raise CliError(f"holding out {test_size:.0%} of {len(y)} rows leaves {len(y_train)} rows to train on")
    return Split(X_train, y_train, X_test, y_test)


@dataclass
class Outcome:
    """One row of the report: a model and how it does (None where it was not measured)."""

    label: str
    lambda_: float | None  # None for the fitted tree
    leaves: int
    depth: int | None = None
    train: float | None = None
    test: float | None = None
    validation: float | None = None
    seconds: float | None = None
    model: Any = field(default=None, repr=False)  # a fitted TAO estimator
    oblique: bool = False
    chosen: bool = False


def fit(setup: Setup, data: Split, split_penalty: float | str, **options: Any) -> tuple[Any, float]:
    """The estimator fitted on the training rows, and the seconds it took."""
    start = time.perf_counter()
    try:
        model = setup.estimator(split_penalty, **options).fit(data.X_train, data.y_train)
    except ValueError as error:  # the estimator's own checks of options and data
        raise CliError(f"cannot fit the tree: {one_line(error)}") from None
    return model, time.perf_counter() - start


def measured(setup: Setup, data: Split, model: Any, label: str, seconds: float, *, refined: bool = True,
             **fields: Any) -> Outcome:
    metric = setup.metric
    return Outcome(label, model.split_penalty_ if refined else None, model.get_n_leaves(), model.get_depth(),
                   metric(model, data.X_train, data.y_train), metric(model, data.X_test, data.y_test),
                   seconds=seconds, model=model, oblique=model.oblique_, **fields)


def fitted_tree(setup: Setup, data: Split, depth: int) -> Outcome:
    """The tree as grown to ``depth``, before any refinement sweep (through the estimator, so encoded alike)."""
    model, seconds = fit(replace(setup, max_depth=depth), data, 0.0, n_runs=0)
    return measured(setup, data, model, "fitted tree", seconds, refined=False)


def majority_class(setup: Setup, data: Split) -> Outcome | None:
    """The baseline of every accuracy: the most common class of the training rows, predicted for every row
    (the validation rows are the training rows, each held out once). None for a regression: R^2 has its
    baseline at 0, the score of the mean."""
    if setup.task != "classification":
        return None
    model = DummyClassifier(strategy="most_frequent").fit(data.X_train, data.y_train)
    train = ACCURACY(model, data.X_train, data.y_train)
    return Outcome("majority class", None, 1, 0, train, ACCURACY(model, data.X_test, data.y_test), validation=train)


def majority_share(labels: np.ndarray) -> float:
    """The share of the most common label: the best accuracy of one class predicted for every row."""
    return float(pd.Series(labels).value_counts(normalize=True).iloc[0])


def uses_linear_leaves(model: Any) -> bool:
    """Whether a model's tree was refined with linear leaves."""
    return getattr(model, "leaf_model_", None) == "linear"


def chooses_leaf_kind(model: Any) -> bool:
    """Whether a model's search weighs constant against linear leaves, by the estimator's own rule."""
    return len(model._leaf_kinds()[0]) > 1


def curve_outcomes(setup: Setup, model: Any) -> list[Outcome]:
    """The validation curve of a model that chose its penalty: one row per penalty tried from the start it
    chose."""
    curve = model.validation_curve_
    keep = chosen_start(model)
    return [Outcome(f"lambda_={lambda_text(p)}", float(p), round(leaves), validation=setup.metric.from_validation(s),
                    chosen=p == model.split_penalty_)
            for p, s, leaves in zip(curve["penalties"][keep], curve["scores"][keep], curve["leaves"][keep])]


def depth_summary(setup: Setup, model: Any) -> str:
    """The best validation score of every start the model's search tried, in one line: on the most rows it was
    given."""
    curve = model.validation_curve_
    rows = curve.get("rows", np.zeros(len(curve["scores"])))
    linear = linear_starts(curve)
    starts = sorted({(int(d), bool(o), bool(k)) for d, o, k in zip(curve["depths"], curve["oblique"], linear)})
    parts = []
    for depth, oblique, with_linear in starts:
        mine = (curve["depths"] == depth) & (curve["oblique"] == oblique) & (linear == with_linear)
        mine &= rows == rows[mine].max()
        best = int(np.flatnonzero(mine)[np.argmax(curve["scores"][mine])])
        score = setup.metric.from_validation(curve["scores"][best])
        parts.append(f"{depth}{start_name(oblique, with_linear)}: {score:.3f} ({round(curve['leaves'][best])} leaves)")
    return "; ".join(parts)


def split_counts(model: Any) -> tuple[int, int]:
    """How many nodes of the model's tree route on a weighted sum of columns, and how many route at all."""
    structure = model.tree_.structure
    kinds = structure.kind_names()[~structure.is_leaf]
    return int(np.sum(kinds == "oblique")), len(kinds)


def linear_leaf_counts(model: Any) -> tuple[int, int]:
    """How many leaves of the model's tree hold a linear model with weights, and how many weights they hold."""
    structure = model.tree_.structure
    if not structure.has_linear_leaves:
        return 0, 0
    return int(np.count_nonzero(structure.linear_leaf)), structure.n_leaf_terms


def target_scale(setup: Setup, y: np.ndarray) -> float:
    """The spread regression rewards are measured in, as the estimator measures it for its penalties."""
    return reward_unit(setup.criterion, np.asarray(y, dtype=np.float64), np.ones(len(y)))


def lambda_text(value: float) -> str:
    if value == 0:
        return "0"
    return f"{value:.0f}" if value >= 100 else f"{value:.3g}"
