"""Oblique refinement against scikit-learn's tuned tree: held-out scores on bundled data sets, and the
time of one oblique sweep against scikit-learn's fit.

Accuracy (``oblique_accuracy`` cases): on each of several stratified 70/30 splits (shuffled for
regression), scikit-learn's tree is tuned by ``GridSearchCV`` over ``max_depth`` and ``ccp_alpha`` on the
training part, and a LumardTrees tree is fitted and refined with ``oblique=True``, its depth (up to the
case's limit) and ``lambda_`` chosen by k-fold cross-validation on the training part. Both trees are then
fitted on the whole training part and scored once on the held-out part.

Time (``oblique_sweep`` cases): scikit-learn's fit, one plain sweep and one oblique sweep of the same
freshly fitted tree, on the same synthetic data as the other timing cases, best of ``repeats``.
"""

from __future__ import annotations

import copy
import time
from dataclasses import dataclass
from typing import Any

import numpy as np
from sklearn.model_selection import GridSearchCV, KFold, StratifiedKFold
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import bench_data
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

VALIDATION_FOLDS = 5
N_RUNS = 10
# lambda_ tried by validation. Classification rewards are 0 or 1 per sample; regression rewards are
# minus squared errors, so there these are multiples of the target's variance.
LAMBDA_FACTORS = (0.0, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2)
SKLEARN_GRID = {
    "max_depth": [1, 2, 3, 4, 5, 6, 8, 10, 12, None],
    "ccp_alpha": [0.0, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2, 3e-2],
}


@dataclass(frozen=True)
class Setting:
    depth: int
    lambda_: float


def _classification(task: str) -> bool:
    return task == bench_data.CLASSIFICATION


def _folds(task: str):
    kind = StratifiedKFold if _classification(task) else KFold
    return kind(n_splits=VALIDATION_FOLDS, shuffle=True, random_state=0)


def _grown(task: str, depth: int, X: np.ndarray, y: np.ndarray):
    kind = ClassificationLumardTree if _classification(task) else RegressionLumardTree
    return kind(max_depth=depth).fit(X, y)


def _refined(tree, lambda_: float, X: np.ndarray, y: np.ndarray):
    """``tree`` refined with oblique routers allowed, in place."""
    Pombrel.Pombrel(tree, X, y, n_runs=N_RUNS, lambda_=lambda_, oblique=True)
    return tree


def _chosen_setting(task: str, depths: list[int], X: np.ndarray, y: np.ndarray) -> Setting:
    """The setting of best mean validation score; ties go to the shallower tree, then the larger lambda_.

    Growth is deterministic, so each fold grows one tree per depth and refines copies of it.
    """
    scale = 1.0 if _classification(task) else float(np.var(y))
    settings = [Setting(depth, factor * scale) for depth in depths for factor in LAMBDA_FACTORS]
    scores = {setting: 0.0 for setting in settings}
    for train, validation in _folds(task).split(X, y):
        grown = {depth: _grown(task, depth, X[train], y[train]) for depth in depths}
        for setting in settings:
            tree = _refined(copy.deepcopy(grown[setting.depth]), setting.lambda_, X[train], y[train])
            scores[setting] += tree.score(X[validation], y[validation])
    return max(settings, key=lambda s: (scores[s], -s.depth, s.lambda_))


def _tuned_sklearn(task: str, X: np.ndarray, y: np.ndarray):
    kind = DecisionTreeClassifier if _classification(task) else DecisionTreeRegressor
    search = GridSearchCV(kind(random_state=0), SKLEARN_GRID, cv=_folds(task))
    return search.fit(X, y).best_estimator_


def _oblique_weights(compact) -> list[int]:
    """The number of non-zero weights of each oblique router of a compacted tree."""
    nodes = compact.to_dict()["tree"]["nodes"]
    return [len(n["router"]["rows"]) for n in nodes if n["router"] is not None and n["router"]["kind"] == "oblique"]


def _one_split(task: str, depths: list[int], data: tuple[np.ndarray, ...]) -> dict[str, Any]:
    X, y, X_test, y_test = data
    reference = _tuned_sklearn(task, X, y)
    setting = _chosen_setting(task, depths, X, y)
    tree = _refined(_grown(task, setting.depth, X, y), setting.lambda_, X, y)
    compact = tree.compacted()
    weights = _oblique_weights(compact)
    return {
        "sklearn_score": float(reference.score(X_test, y_test)),
        "sklearn_leaves": int(reference.get_n_leaves()),
        "sklearn_depth": int(reference.get_depth()),
        "oblique_score": float(tree.score(X_test, y_test)),
        "oblique_leaves": int(compact.n_leaves),
        "oblique_depth": setting.depth,
        "lambda": setting.lambda_,
        "oblique_routers": len(weights),
        "weights_per_router": float(np.mean(weights)) if weights else 0.0,
    }


def accuracy(case: dict[str, Any]) -> dict[str, Any]:
    """Mean and per-split figures of one data set over the case's splits."""
    X, y, task = bench_data.bundled_whole(case["dataset"])
    depths = list(range(case["min_depth"], case["max_depth"] + 1))
    splits = [
        _one_split(task, depths, (X[train], y[train], X[test], y[test]))
        for train, test in bench_data.bundled_splits(task, case["splits"]).split(X, y)
    ]
    means = {f"mean_{key}": float(np.mean([s[key] for s in splits])) for key in splits[0]}
    return {"task": task, "n_samples": int(X.shape[0]), "n_features": int(X.shape[1]), "splits": splits, **means}


def _best_time(action, arguments: list[Any]) -> float:
    """The shortest of action(a) over the arguments, one call each."""
    times = []
    for argument in arguments:
        start = time.perf_counter()
        action(argument)
        times.append(time.perf_counter() - start)
    return min(times)


def sweep(case: dict[str, Any]) -> dict[str, Any]:
    """scikit-learn's fit, one plain and one oblique sweep of a freshly fitted tree, side by side."""
    X, y, X_test, y_test = bench_data.synthetic(bench_data.CLASSIFICATION, case["n_train"], case["n_features"])
    depth, repeats = case["max_depth"], range(case["repeats"])
    sklearn_s = _best_time(lambda _: DecisionTreeClassifier(max_depth=depth, random_state=0).fit(X, y), repeats)
    fitted = ClassificationLumardTree(max_depth=depth).fit(X, y)
    trees = {oblique: [copy.deepcopy(fitted) for _ in repeats] for oblique in (False, True)}
    seconds = {
        oblique: _best_time(lambda tree: Pombrel.Pombrel(tree, X, y, n_runs=1, oblique=oblique), copies)
        for oblique, copies in trees.items()
    }
    return {
        "sklearn_fit_s": sklearn_s,
        "sweep_s": seconds[False],
        "oblique_sweep_s": seconds[True],
        "sweep_score": float(trees[False][0].score(X_test, y_test)),
        "oblique_sweep_score": float(trees[True][0].score(X_test, y_test)),
        "oblique_routers": len(_oblique_weights(trees[True][0])),
    }
