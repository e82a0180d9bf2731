"""TAOClassifier and TAORegressor with their defaults against scikit-learn's tree tuned by GridSearchCV.

On the bundled data sets, over the same 70/30 splits (stratified for classification), every
contender is fitted on the training part and scored on the held-out part: held-out score,
leaves and fit time (for scikit-learn, the whole search). A TAO contender that chose its penalty
is fitted once more at that penalty, which tells what the choice costs. Prints one JSON line:

    python bench/tao_estimators.py [--splits N] [--datasets a,b] [--variant NAME=PARAMS_JSON ...]

run_benchmarks.py runs it in a child process and renders the table (``markdown``).
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from typing import Any

import numpy as np
from sklearn.metrics import accuracy_score, mean_absolute_error, r2_score
from sklearn.model_selection import GridSearchCV
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import bench_data
from LumardTrees import TAOClassifier, TAORegressor

N_SPLITS = 5
SEARCH_DEPTHS = [2, 3, 4, 5, 6, 8, 10, None]
SEARCH_ALPHAS = 10  # ccp_alpha values taken from the pruning path of a full tree
SEARCH_FOLDS = 5

# (data set, criterion); the task is the data set's.
CASES = [
    ("breast_cancer", "gini"),
    ("wine", "gini"),
    ("iris", "gini"),
    ("digits", "gini"),
    ("diabetes", "squared_error"),
    ("diabetes", "absolute_error"),
]
SCOPES = ("tree", "node")


def _metric(task: str, criterion: str) -> tuple[str, Any, str]:
    """(name, score function, GridSearchCV scoring); every score here is higher-is-better but MAE."""
    if task == bench_data.CLASSIFICATION:
        return "accuracy", accuracy_score, "accuracy"
    if criterion == "absolute_error":
        return "MAE", mean_absolute_error, "neg_mean_absolute_error"
    return "R^2", r2_score, "r2"


def _load(name: str) -> tuple[np.ndarray, np.ndarray, str]:
    import sklearn.datasets

    loader, task = bench_data.BUNDLED[name]
    X, y = getattr(sklearn.datasets, loader)(return_X_y=True)
    return np.ascontiguousarray(X, dtype=np.float32), y, task


def sklearn_search(task: str, criterion: str, X: np.ndarray, y: np.ndarray) -> Any:
    """scikit-learn's tree tuned over max_depth and ccp_alpha (alphas spread along the pruning path)."""
    kind = DecisionTreeClassifier if task == bench_data.CLASSIFICATION else DecisionTreeRegressor
    path = kind(criterion=criterion, random_state=0).cost_complexity_pruning_path(X, y)
    alphas = np.unique(np.quantile(path.ccp_alphas[:-1], np.linspace(0.0, 1.0, SEARCH_ALPHAS)))
    search = GridSearchCV(kind(criterion=criterion, random_state=0),
                          {"max_depth": SEARCH_DEPTHS, "ccp_alpha": alphas.tolist()},
                          cv=SEARCH_FOLDS, scoring=_metric(task, criterion)[2])
    return search.fit(X, y).best_estimator_


def _tao(task: str, criterion: str, seed: int, params: dict[str, Any]) -> Any:
    kind = TAOClassifier if task == bench_data.CLASSIFICATION else TAORegressor
    return kind(criterion, random_state=seed, **params)


def measure(dataset: str, criterion: str, n_splits: int, variants: dict[str, dict[str, Any]]) -> dict[str, Any]:
    X, y, task = _load(dataset)
    name, score, _ = _metric(task, criterion)
    rows: dict[str, dict[str, list[float]]] = {}
    for seed, (train, test) in enumerate(bench_data.bundled_splits(task, n_splits).split(X, y)):
        contenders = {"scikit-learn search": lambda: sklearn_search(task, criterion, X[train], y[train])}
        for label, params in variants.items():
            contenders[label] = lambda params=params: _tao(task, criterion, seed, params).fit(X[train], y[train])
        for label, fit in contenders.items():
            model, seconds = _timed(fit)
            figures = rows.setdefault(label, {"score": [], "leaves": [], "seconds": [], "fixed_seconds": []})
            figures["score"].append(float(score(y[test], model.predict(X[test]))))
            figures["leaves"].append(int(model.get_n_leaves()))
            figures["seconds"].append(seconds)
            if getattr(model, "validation_curve_", None) is not None:
                fixed = model.set_params(split_penalty=model.split_penalty_)
                figures["fixed_seconds"].append(_timed(lambda: fixed.fit(X[train], y[train]))[1])
    return {"dataset": dataset, "task": task, "criterion": criterion, "metric": name, "splits": n_splits,
            "train": len(train), "contenders": rows}


def _warm_up() -> None:
    """One small fit of each kind, so that no first call's lazy imports are timed."""
    X = np.random.default_rng(0).normal(size=(100, 3)).astype(np.float32)
    TAOClassifier(max_depth=2).fit(X, X[:, 0] > 0)
    TAORegressor(max_depth=2).fit(X, X[:, 0])
    sklearn_search(bench_data.CLASSIFICATION, "gini", X, X[:, 0] > 0)


def _timed(fit: Any) -> tuple[Any, float]:
    start = time.perf_counter()
    result = fit()
    return result, time.perf_counter() - start


def default_variants() -> dict[str, dict[str, Any]]:
    return {f"TAO, penalty_scope={scope!r}": {"penalty_scope": scope} for scope in SCOPES}


def markdown(results: list[dict[str, Any]]) -> list[str]:
    """The comparison as a Markdown table: means over the splits (score also its standard deviation)."""
    lines = [
        "| data | criterion | train rows | contender | held-out score | leaves | fit (s) | fit / search"
        " | fit / fit at the chosen penalty |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for result in results:
        search_seconds = np.mean(result["contenders"]["scikit-learn search"]["seconds"])
        for label, figures in result["contenders"].items():
            seconds = np.mean(figures["seconds"])
            fixed = f"{seconds / np.mean(figures['fixed_seconds']):.1f}x" if figures["fixed_seconds"] else "-"
            lines.append(
                f"| {result['dataset']} | {result['criterion']} | {result['train']} | {label} | "
                f"{result['metric']} {np.mean(figures['score']):.4f} ± {np.std(figures['score']):.4f} | "
                f"{np.mean(figures['leaves']):.1f} | {seconds:.3g} | {seconds / search_seconds:.2f}x | {fixed} |"
            )
    return lines


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--splits", type=int, default=N_SPLITS)
    parser.add_argument("--datasets", help="comma-separated data sets (default: all)")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PARAMS_JSON",
                        help="a TAO contender with these parameters (default: the defaults with each penalty_scope)")
    parser.add_argument("--markdown", action="store_true", help="print the table instead of JSON")
    arguments = parser.parse_args(argv)
    variants = dict(
        (text.split("=", 1)[0], json.loads(text.split("=", 1)[1])) for text in arguments.variant
    ) or default_variants()
    chosen = set(arguments.datasets.split(",")) if arguments.datasets else None
    _warm_up()
    results = [measure(dataset, criterion, arguments.splits, variants) for dataset, criterion in CASES
               if chosen is None or dataset in chosen]
    print("\n".join(markdown(results)) if arguments.markdown else json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
