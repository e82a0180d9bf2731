"""The time of one oblique sweep against scikit-learn's fit: scikit-learn's fit, one plain sweep and one
oblique sweep of the same freshly fitted tree, on the same synthetic data as the other timing cases, best of
``repeats``; then the oblique sweep again with each of ``VARIANTS`` (a sampled path on large nodes, a cap on a
router's weights), the sweeps of one round run one after another so that a burst of the shared machine
touches them all alike; and the same sweeps of a depth-1 tree, one node holding every row. (What
``oblique=True`` gives with the estimators' defaults is in bench/tao_estimators.py.)
"""

from __future__ import annotations

import copy
import time
from typing import Any

from sklearn.tree import DecisionTreeClassifier

import bench_data
import Pombrel
from LumardTrees import ClassificationLumardTree

# The options beside oblique=True that each variant of the oblique sweep passes.
VARIANTS = (
    {"oblique_sample_rows": 2_000},
    {"oblique_sample_rows": 5_000},
    {"oblique_sample_rows": 10_000},
    {"oblique_sample_rows": 20_000},
    {"max_oblique_features": 8},
    {"oblique_sample_rows": 5_000, "max_oblique_features": 8},
)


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


def _timed_sweeps(fitted, X, y, options: list[dict[str, Any] | None], repeats: int) -> list[tuple[float, Any]]:
    """Per entry of ``options`` (None: a plain sweep), the best time of one sweep and the tree it gave."""
    best = [(float("inf"), None)] * len(options)
    for _ in range(repeats):
        for k, extra in enumerate(options):
            tree = copy.deepcopy(fitted)
            start = time.perf_counter()
            Pombrel.Pombrel(tree, X, y, n_runs=1, **({} if extra is None else {"oblique": True, **extra}))
            best[k] = min(best[k], (time.perf_counter() - start, tree), key=lambda timed: timed[0])
    return best


def _large_node(X, y, repeats: int) -> list[dict[str, Any]]:
    """One sweep of a depth-1 tree, whose root holds every training row in its care set: what one large node
    costs, plainly, with the full oblique path and with each variant."""
    stump = ClassificationLumardTree(max_depth=1).fit(X, y)
    options = [None, {}, *VARIANTS]
    return [{"options": extra, "sweep_s": seconds}
            for extra, (seconds, _) in zip(options, _timed_sweeps(stump, X, y, options, repeats))]


def sweep(case: dict[str, Any]) -> dict[str, Any]:
    """scikit-learn's fit, one plain and one oblique sweep of a freshly fitted tree, side by side."""
    X, y, X_test, y_test = bench_data.synthetic(bench_data.CLASSIFICATION, case["n_train"], case["n_features"])
    depth, repeats = case["max_depth"], case["repeats"]
    sklearn_s = _best_time(lambda _: DecisionTreeClassifier(max_depth=depth, random_state=0).fit(X, y),
                           range(repeats))
    fitted = ClassificationLumardTree(max_depth=depth).fit(X, y)
    (plain_s, plain), (oblique_s, oblique), *variants = _timed_sweeps(fitted, X, y, [None, {}, *VARIANTS], repeats)
    return {
        "sklearn_fit_s": sklearn_s,
        "sweep_s": plain_s,
        "oblique_sweep_s": oblique_s,
        "sweep_score": float(plain.score(X_test, y_test)),
        "oblique_sweep_score": float(oblique.score(X_test, y_test)),
        "oblique_routers": _oblique_routers(oblique),
        "variants": [
            {"options": options, "sweep_s": seconds, "score": float(tree.score(X_test, y_test)),
             "oblique_routers": _oblique_routers(tree)}
            for options, (seconds, tree) in zip(VARIANTS, variants)
        ],
        "large_node": _large_node(X, y, repeats),
    }
