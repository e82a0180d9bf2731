"""Measures one benchmark case in a process of its own and prints the figures as one JSON line.

Run as ``python bench/measure_case.py '<case as JSON>'`` by run_benchmarks.py: a fresh
interpreter per case keeps the memory high-water marks of one case out of the next.

Everything is imported up front: a first import inside a timed call would be counted
as fitting time.

Modes:
- ``measure``: scikit-learn fit, LumardTrees fit and one Pombrel sweep (timed; best of
  ``repeats`` runs when all three are under a second, else best of ``min_repeats``), the
  sweep's peak memory, and held-out
  scores of the scikit-learn tree and of the LumardTrees tree before and after the sweep;
  a case with ``parallel_jobs`` also times one sweep with that many threads, and one with
  ``refinement`` a whole refinement with those options, each on a copy of the same fitted
  tree, in the same repeats;
- ``refine``: a freshly fitted LumardTrees tree refined with ``n_runs`` sweeps (timed once)
  and its held-out score;
- ``oblique_sweep``: the time of one oblique sweep (bench/oblique.py).
"""

from __future__ import annotations

import copy
import ctypes
import gc
import json
import resource
import sys
import time
from typing import Any, Callable

import numpy as np
from sklearn.metrics import accuracy_score, r2_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import bench_data
import oblique
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

# Timings below this many seconds are repeated and the best one kept.
_REPEAT_BELOW_SECONDS = 1.0
_KIB = 1024


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


def _release_free_heap() -> None:
    """Hands freed heap pages back to the system (glibc), so the block measured next cannot
    reuse pages that an earlier step left resident and thereby hide part of its peak."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass


def _reset_high_water_mark() -> bool:
    """Resets VmHWM to the current resident size (Linux >= 4.0); False where that is refused."""
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
    except OSError:
        return False
    return True


class PeakMemory:
    """Peak resident memory added by the body of a ``with`` block, in bytes.

    Where the high-water mark can be reset, the baseline is the resident size on entry
    and the peak the high-water mark on exit, so earlier peaks of the process do not
    hide the block's own. Otherwise ru_maxrss before and after is all there is, and the
    figure is a lower bound (``exact`` is False).
    """

    def __enter__(self) -> PeakMemory:
        gc.collect()
        _release_free_heap()
        self.exact = _reset_high_water_mark()
        self._baseline_kib = _status_kib("VmRSS") if self.exact else self._max_rss_kib()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        peak_kib = _status_kib("VmHWM") if self.exact else self._max_rss_kib()
        self.added_bytes = max(0, peak_kib - self._baseline_kib) * _KIB

    @staticmethod
    def _max_rss_kib() -> int:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def _timed(action: Callable[[], Any]) -> tuple[Any, float]:
    gc.collect()
    start = time.perf_counter()
    value = action()
    return value, time.perf_counter() - start


def _load(case: dict[str, Any]) -> tuple[np.ndarray, ...]:
    if case["source"] == "bundled":
        return bench_data.bundled(case["dataset"])
    return bench_data.synthetic(case["task"], case["n_train"], case["n_features"])


def _sklearn_tree(case: dict[str, Any]):
    kind = DecisionTreeClassifier if case["task"] == bench_data.CLASSIFICATION else DecisionTreeRegressor
    return kind(max_depth=case["max_depth"], random_state=0)


def _lumard_tree(case: dict[str, Any]):
    kind = ClassificationLumardTree if case["task"] == bench_data.CLASSIFICATION else RegressionLumardTree
    return kind(max_depth=case["max_depth"])


def _score(case: dict[str, Any], model, X: np.ndarray, y: np.ndarray) -> float:
    """Accuracy for classification, R^2 for regression."""
    metric = accuracy_score if case["task"] == bench_data.CLASSIFICATION else r2_score
    return float(metric(y, model.predict(X)))


def _sweep(tree, X: np.ndarray, y: np.ndarray, n_runs: int, lambda_: float = 0.0, n_jobs: int = 1) -> None:
    Pombrel.Pombrel(tree, X, y, n_runs=n_runs, lambda_=lambda_, n_jobs=n_jobs)


def _timed_on_copies(case: dict[str, Any], tree, X: np.ndarray, y: np.ndarray) -> dict[str, float]:
    """The case's extra refinements, each timed on its own copy of the fitted tree."""
    timings = {}
    if "parallel_jobs" in case:
        twin = copy.deepcopy(tree)
        _, timings["parallel_sweep_s"] = _timed(lambda: _sweep(twin, X, y, n_runs=1, n_jobs=case["parallel_jobs"]))
    if "refinement" in case:
        twin = copy.deepcopy(tree)
        _, timings["refinement_s"] = _timed(lambda: _sweep(twin, X, y, **case["refinement"]))
    return timings


def _describe(case: dict[str, Any], X: np.ndarray, y: np.ndarray, X_test: np.ndarray) -> dict[str, Any]:
    shape = {"n_train": X.shape[0], "n_test": X_test.shape[0], "n_features": X.shape[1], "x_bytes": X.nbytes}
    if case["task"] == bench_data.CLASSIFICATION:
        shape["n_classes"] = int(np.unique(y).size)
    return shape


def measure(case: dict[str, Any]) -> dict[str, Any]:
    X, y, X_test, y_test = _load(case)
    result = _describe(case, X, y, X_test)
    sklearn_s, lumard_s, sweep_s, added = [], [], [], []
    extras: dict[str, list[float]] = {}
    for repeat in range(case["repeats"]):
        reference, seconds = _timed(lambda: _sklearn_tree(case).fit(X, y))
        sklearn_s.append(seconds)
        tree, seconds = _timed(lambda: _lumard_tree(case).fit(X, y))
        lumard_s.append(seconds)
        if repeat == 0:
            result["sklearn_score"] = _score(case, reference, X_test, y_test)
            result["sklearn_leaves"] = int(reference.get_n_leaves())
            result["lumard_score"] = _score(case, tree, X_test, y_test)
            result["lumard_leaves"] = int(tree.n_leaves)
        del reference
        for key, seconds in _timed_on_copies(case, tree, X, y).items():
            extras.setdefault(key, []).append(seconds)
        with PeakMemory() as memory:
            _, seconds = _timed(lambda: _sweep(tree, X, y, n_runs=1))
        sweep_s.append(seconds)
        added.append(memory.added_bytes)
        if repeat == 0:
            result["sweep_score"] = _score(case, tree, X_test, y_test)
        slow = max(sklearn_s[0], lumard_s[0], sweep_s[0]) >= _REPEAT_BELOW_SECONDS
        if slow and repeat + 1 >= case["min_repeats"]:
            break
    result.update(
        repeats=len(sweep_s),
        sklearn_fit_s=min(sklearn_s),
        lumard_fit_s=min(lumard_s),
        sweep_s=min(sweep_s),
        sweep_added_bytes=max(added),
        memory_exact=memory.exact,
        **{key: min(values) for key, values in extras.items()},
    )
    return result


def refine(case: dict[str, Any]) -> dict[str, Any]:
    X, y, X_test, y_test = _load(case)
    tree = _lumard_tree(case).fit(X, y)
    _, seconds = _timed(lambda: _sweep(tree, X, y, n_runs=case["n_runs"]))
    return {"refine_s": seconds, "refine_score": _score(case, tree, X_test, y_test)}


def main(argv: list[str]) -> int:
    case = json.loads(argv[1])
    run = {"measure": measure, "refine": refine, "oblique_sweep": oblique.sweep}[
        case["mode"]
    ]
    print(json.dumps(run(case)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
