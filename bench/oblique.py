"""The time of one oblique sweep against scikit-learn's fit: scikit-learn's fit, one plain sweep and one
oblique sweep of the same freshly fitted tree, on the same synthetic data as the other timing cases, best of
``repeats``. (What ``oblique=True`` gives with the estimators' defaults is in bench/tao_estimators.py.)
"""

from __future__ import annotations

import copy
import time
from typing import Any

from sklearn.tree import DecisionTreeClassifier

import bench_data
import Pombrel
from LumardTrees import ClassificationLumardTree


def _oblique_routers(tree) -> int:
    return int(sum(tree.structure.kind_names() == "oblique"))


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
        "oblique_routers": _oblique_routers(trees[True][0]),
    }
