"""TAOClassifier and TAORegressor with their defaults against scikit-learn's tree tuned by GridSearchCV.

Every contender is fitted on the training part of each 70/30 split (stratified for classification)
and scored once on the held-out part: held-out score, leaves and fit time (for scikit-learn, the whole
search). The TAO estimators choose everything on the training rows; with ``oblique=True`` they are
also timed against the same fit with ``oblique=False``, which is what oblique routers cost. Prints
one JSON line:

    python bench/tao_estimators.py [--case NAME ...] [--splits N]

run_benchmarks.py runs it in a child process; report.py renders the tables.
"""

from __future__ import annotations

import argparse
import json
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

SEARCH_DEPTHS = [2, 3, 4, 5, 6, 8, 10, 12, 14, None]
SEARCH_ALPHAS = 6  # ccp_alpha values spread over the pruning path of a full tree
SEARCH_FOLDS = 5
SEARCH = "scikit-learn search"
AXIS_ALIGNED = "TAO axis-aligned"
OBLIQUE = "TAO oblique"


@dataclass(frozen=True)
class Case:
    """A data set, the criterion the contenders use, its splits and which contenders run on it."""

    name: str
    load: Callable[[], tuple[np.ndarray, np.ndarray]]
    task: str
    criterion: str
    splits: int
    defaults: bool = True  # the comparison of the defaults with scikit-learn's search
    oblique: bool = False  # oblique=True, timed against the same fit with oblique=False


def _bundled(name: str) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    return lambda: bench_data.bundled_whole(name)[:2]


def _classes(n_samples: int, n_features: int, n_classes: int) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    def load() -> tuple[np.ndarray, np.ndarray]:
        from sklearn.datasets import make_classification

        return make_classification(n_samples, n_features, n_informative=10, n_classes=n_classes, random_state=0)

    return load


def _friedman(n_samples: int) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
    def load() -> tuple[np.ndarray, np.ndarray]:
        from sklearn.datasets import make_friedman1

        return make_friedman1(n_samples, 10, noise=1.0, random_state=0)

    return load


C, R = bench_data.CLASSIFICATION, bench_data.REGRESSION
CASES = {case.name: case for case in [
    Case("breast_cancer", _bundled("breast_cancer"), C, "gini", 5, oblique=True),
    Case("wine", _bundled("wine"), C, "gini", 5, oblique=True),
    Case("digits", _bundled("digits"), C, "gini", 5, oblique=True),
    Case("diabetes", _bundled("diabetes"), R, "squared_error", 5, oblique=True),
    Case("diabetes (absolute error)", _bundled("diabetes"), R, "absolute_error", 5, oblique=True),
    Case("classes 40,000 x 20", _classes(40_000, 20, 3), C, "gini", 1),
    Case("friedman1 40,000 x 10", _friedman(40_000), R, "squared_error", 1),
    Case("classes 5,000 x 100, 6 classes", _classes(5_000, 100, 6), C, "gini", 1, defaults=False, oblique=True),
    Case("classes 200,000 x 30", _classes(200_000, 30, 3), C, "gini", 1),
]}
# The cases of each kind, in the order make bench runs them: cheap first.
SMALL = ["breast_cancer", "wine", "digits", "diabetes", "diabetes (absolute error)"]
LARGE = ["classes 40,000 x 20", "friedman1 40,000 x 10", "classes 5,000 x 100, 6 classes"]
LARGEST = ["classes 200,000 x 30"]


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


def _oblique_routers(model: Any) -> int:
    return int(sum(model.tree_.structure.kind_names() == "oblique"))


def _contenders(case: Case, seed: int, X: np.ndarray, y: np.ndarray) -> dict[str, Callable[[], Any]]:
    contenders: dict[str, Callable[[], Any]] = {}
    if case.defaults:
        contenders[SEARCH] = lambda: sklearn_search(case, X, y)
    contenders["TAO"] = lambda: _tao(case, seed).fit(X, y)
    if case.oblique:
        contenders[AXIS_ALIGNED] = lambda: _tao(case, seed, oblique=False).fit(X, y)
        contenders[OBLIQUE] = lambda: _tao(case, seed, oblique=True).fit(X, y)
    return contenders


def measure(case: Case, n_splits: int | None) -> dict[str, Any]:
    X, y = case.load()
    X = np.ascontiguousarray(X, dtype=np.float32)
    _, score, _ = _metric(case)
    rows: dict[str, dict[str, list[float]]] = {}
    for seed, (train, test) in enumerate(bench_data.bundled_splits(case.task, n_splits or case.splits).split(X, y)):
        for label, fit in _contenders(case, seed, X[train], y[train]).items():
            start = time.perf_counter()
            model = fit()
            seconds = time.perf_counter() - start
            figures = rows.setdefault(label, {"score": [], "leaves": [], "seconds": [], "depth": [],
                                              "oblique_routers": []})
            figures["score"].append(float(score(y[test], model.predict(X[test]))))
            figures["leaves"].append(int(model.get_n_leaves()))
            figures["depth"].append(int(model.get_depth()))
            figures["seconds"].append(seconds)
            figures["oblique_routers"].append(0 if label == SEARCH else _oblique_routers(model))
    return {"case": case.name, "task": case.task, "criterion": case.criterion, "metric": _metric(case)[0],
            "rows": int(X.shape[0]), "features": int(X.shape[1]), "train": len(train), "contenders": rows}


def _warm_up() -> None:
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
    _warm_up()
    print(json.dumps([measure(CASES[name], arguments.splits) for name in names]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
