"""TAOClassifier and TAORegressor with their defaults against scikit-learn's tuned tree and gradient boosting.

Every contender is fitted on the training part of each 70/30 split (stratified for classification)
and scored once on the held-out part: held-out score, leaves and fit time (for scikit-learn's tuned
tree, the whole search). The TAO estimators choose everything on the training rows. On the cases that
ask for it ``TAORegressor(leaf_model="constant")`` is fitted beside the defaults, and the TAO fit is also timed
with ``n_jobs=2``, fitted on a Dask cluster of two worker
processes (the model must be the one of ``n_jobs=1``), and its peak memory is measured. Prints one
JSON line:

    python bench/tao_estimators.py [--case NAME ...] [--splits N]

run_benchmarks.py runs it in a child process; report.py renders the tables.
"""

from __future__ import annotations

import argparse
import json
import pickle
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
from sklearn.metrics import accuracy_score, mean_absolute_error, r2_score
from sklearn.model_selection import GridSearchCV
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import bench_data
from LumardTrees import TAOClassifier, TAORegressor
from measure_case import PeakMemory

SEARCH_DEPTHS = [2, 3, 4, 5, 6, 8, 10, 12, 14, None]
SEARCH_ALPHAS = 6  # ccp_alpha values spread over the pruning path of a full tree
SEARCH_FOLDS = 5
SEARCH = "scikit-learn search"
BOOSTING = "boosting"
CONSTANT_LEAVES = "TAO, constant leaves"


@dataclass(frozen=True)
class Case:
    """A data set, the criterion the contenders use, its splits and which contenders run on it."""

    name: str
    load: Callable[[], tuple[np.ndarray, np.ndarray]]
    task: str
    criterion: str
    splits: int
    tuned: bool = True  # scikit-learn's tuned tree, which costs minutes on the largest sets
    boosting: bool = False  # HistGradientBoosting* with its defaults
    parallel: bool = False  # the TAO fit with n_jobs=2, and on a Dask cluster
    memory: bool = False  # the peak memory of the TAO fit
    constant_leaves: bool = False  # TAORegressor(leaf_model="constant") beside the defaults


def bundled_set(name: str) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    """A case's loader of a bundled data set: its samples and targets."""
    return lambda: bench_data.bundled_whole(name)[:2]


def _classes(n_samples: int, n_features: int, n_classes: int,
             n_redundant: int = 2) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    def load() -> tuple[np.ndarray, np.ndarray]:
        from sklearn.datasets import make_classification

        return make_classification(n_samples, n_features, n_informative=10, n_redundant=n_redundant,
                                   n_classes=n_classes, random_state=0)

    return load


def friedman1(n_samples: int) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    def load() -> tuple[np.ndarray, np.ndarray]:
        from sklearn.datasets import make_friedman1

        return make_friedman1(n_samples, 10, noise=1.0, random_state=0)

    return load


def _linear(n_samples: int, n_features: int) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    def load() -> tuple[np.ndarray, np.ndarray]:
        from sklearn.datasets import make_regression

        return make_regression(n_samples, n_features, noise=10.0, random_state=0)

    return load


C, R = bench_data.CLASSIFICATION, bench_data.REGRESSION
# make_classification as users try it: n_informative=10, n_redundant=4.
CASES = {case.name: case for case in [
    Case("breast_cancer", bundled_set("breast_cancer"), C, "gini", 10, boosting=True),
    Case("wine", bundled_set("wine"), C, "gini", 10, boosting=True),
    Case("iris", bundled_set("iris"), C, "gini", 10, tuned=False),
    Case("digits", bundled_set("digits"), C, "gini", 10),
    Case("diabetes", bundled_set("diabetes"), R, "squared_error", 10),
    Case("diabetes (absolute error)", bundled_set("diabetes"), R, "absolute_error", 10),
    Case("regression 1,500 x 8", _linear(1_500, 8), R, "squared_error", 1, tuned=False),
    Case("classes 10,000 x 20", _classes(10_000, 20, 2, 4), C, "gini", 1, tuned=False, boosting=True),
    Case("classes 40,000 x 20", _classes(40_000, 20, 3), C, "gini", 1),
    Case("friedman1 40,000 x 10", friedman1(40_000), R, "squared_error", 1),
    Case("classes 50,000 x 20", _classes(50_000, 20, 2, 4), C, "gini", 1, tuned=False, boosting=True,
         parallel=True),
    Case("classes 200,000 x 30", _classes(200_000, 30, 3), C, "gini", 1, boosting=True),
    Case("classes 1,000,000 x 20", _classes(1_000_000, 20, 2, 4), C, "gini", 1, tuned=False, boosting=True,
         memory=True),
]}
# The cases of each kind, in the order make bench runs them: cheap first.
SMALL = ["breast_cancer", "wine", "iris", "digits", "diabetes", "diabetes (absolute error)"]
LARGE = ["regression 1,500 x 8", "classes 10,000 x 20", "classes 40,000 x 20", "friedman1 40,000 x 10",
         "classes 50,000 x 20"]
LARGEST = ["classes 200,000 x 30", "classes 1,000,000 x 20"]
# The sets of the tuned-tree comparison that the accuracy and size goals count.
TUNED_TREE_SETS = ["breast_cancer", "wine", "digits", "diabetes", "diabetes (absolute error)",
                   "classes 40,000 x 20", "friedman1 40,000 x 10"]


def _metric(case: Case) -> tuple[str, Callable, str]:
    """(name, score function, GridSearchCV scoring); every score is higher-is-better but MAE."""
    if case.task == C:
        return "accuracy", accuracy_score, "accuracy"
    if case.criterion == "absolute_error":
        return "MAE", mean_absolute_error, "neg_mean_absolute_error"
    return "R^2", r2_score, "r2"


def sklearn_search(case: Case, X: np.ndarray, y: np.ndarray) -> Any:
    """scikit-learn's tree tuned over max_depth and ccp_alpha (alphas spread along the pruning path)."""
    kind = DecisionTreeClassifier if case.task == C else DecisionTreeRegressor
    path = kind(criterion=case.criterion, random_state=0).cost_complexity_pruning_path(X, y)
    alphas = np.unique(np.quantile(path.ccp_alphas[:-1], np.linspace(0.0, 1.0, SEARCH_ALPHAS)))
    search = GridSearchCV(kind(criterion=case.criterion, random_state=0),
                          {"max_depth": SEARCH_DEPTHS, "ccp_alpha": alphas.tolist()},
                          cv=SEARCH_FOLDS, scoring=_metric(case)[2])
    return search.fit(X, y).best_estimator_


def _tao(case: Case, seed: int, **params: Any) -> Any:
    kind = TAOClassifier if case.task == C else TAORegressor
    return kind(case.criterion, random_state=seed, **params)


def _boosting(case: Case) -> Any:
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

    return (HistGradientBoostingClassifier if case.task == C else HistGradientBoostingRegressor)(random_state=0)


def _oblique_routers(model: Any) -> int:
    return int(sum(model.tree_.structure.kind_names() == "oblique"))


def _leaf_weights(model: Any) -> int:
    """The non-zero weights of the linear leaves of a TAO estimator's tree."""
    return model.tree_.structure.n_leaf_terms


def _contenders(case: Case, seed: int, X: np.ndarray, y: np.ndarray) -> dict[str, Callable[[], Any]]:
    contenders: dict[str, Callable[[], Any]] = {}
    if case.tuned:
        contenders[SEARCH] = lambda: sklearn_search(case, X, y)
    if case.boosting:
        contenders[BOOSTING] = lambda: _boosting(case).fit(X, y)
    contenders["TAO"] = lambda: _tao(case, seed).fit(X, y)
    if case.constant_leaves:
        contenders[CONSTANT_LEAVES] = lambda: _tao(case, seed, leaf_model="constant").fit(X, y)
    return contenders


def _figures(model: Any, label: str, seconds: float, score: float) -> dict[str, float]:
    tree, tao = label != BOOSTING, label in ("TAO", CONSTANT_LEAVES)
    return {"score": score, "seconds": seconds, "leaves": int(model.get_n_leaves()) if tree else 0,
            "depth": int(model.get_depth()) if tree else 0,
            "oblique_routers": _oblique_routers(model) if tao else 0,
            "leaf_weights": _leaf_weights(model) if tao else 0,
            "linear": getattr(model, "leaf_model_", None) == "linear"}


def _parallel(case: Case, seed: int, X: np.ndarray, y: np.ndarray, one_job: Any) -> dict[str, Any]:
    """The TAO fit with n_jobs=2 on threads and on a Dask cluster of two worker processes: their seconds, and
    whether each gives the model of n_jobs=1."""
    import joblib
    from dask.distributed import Client, LocalCluster

    start = time.perf_counter()
    two_jobs = _tao(case, seed, n_jobs=2).fit(X, y)
    seconds = time.perf_counter() - start
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster), joblib.parallel_config(backend="dask"):
        start = time.perf_counter()
        on_dask = _tao(case, seed, n_jobs=2).fit(X, y)
        dask_seconds = time.perf_counter() - start
    same = [model.tree_.to_dict()["tree"] == one_job.tree_.to_dict()["tree"] for model in (two_jobs, on_dask)]
    return {"two_jobs_seconds": seconds, "dask_seconds": dask_seconds, "same_two_jobs": same[0], "same_dask": same[1]}


def measure(case: Case, n_splits: int | None) -> dict[str, Any]:
    X, y = case.load()
    X = np.ascontiguousarray(X, dtype=np.float32)
    _, score, _ = _metric(case)
    rows: dict[str, dict[str, list[float]]] = {}
    extra: dict[str, Any] = {}
    for seed, (train, test) in enumerate(bench_data.bundled_splits(case.task, n_splits or case.splits).split(X, y)):
        X_train, y_train = X[train], y[train]
        for label, fit in _contenders(case, seed, X_train, y_train).items():
            with PeakMemory() as peak:
                start = time.perf_counter()
                model = fit()
                seconds = time.perf_counter() - start
            figures = _figures(model, label, seconds, float(score(y[test], model.predict(X[test]))))
            for key, value in figures.items():
                rows.setdefault(label, {}).setdefault(key, []).append(value)
            if label == "TAO" and case.memory and "peak_bytes" not in extra:
                extra.update(peak_bytes=peak.added_bytes, x_bytes=int(X_train.nbytes),
                             tree_bytes=len(pickle.dumps(model.tree_)))
            if label == "TAO" and case.parallel and "same_dask" not in extra:
                extra.update(_parallel(case, seed, X_train, y_train, model))
    return {"case": case.name, "task": case.task, "criterion": case.criterion, "metric": _metric(case)[0],
            "rows": int(X.shape[0]), "features": int(X.shape[1]), "train": len(train), "contenders": rows,
            **extra}


def warm_up() -> None:
    """One small fit of each kind, so that no first call's lazy imports are timed."""
    X = np.random.default_rng(0).normal(size=(100, 3)).astype(np.float32)
    TAOClassifier(max_depth=2).fit(X, X[:, 0] > 0)
    TAORegressor(max_depth=2).fit(X, X[:, 0])
    sklearn_search(CASES["breast_cancer"], X, X[:, 0] > 0)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", action="append", choices=list(CASES), help="a case to run (default: all)")
    parser.add_argument("--splits", type=int, help="splits of every case (default: each case's own)")
    arguments = parser.parse_args(argv)
    names = arguments.case or list(CASES)
    warm_up()
    print(json.dumps([measure(CASES[name], arguments.splits) for name in names]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
