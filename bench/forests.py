"""TAOForestClassifier and TAOForestRegressor against scikit-learn's random forest and gradient boosting.

Parts, each printed as one JSON line (run_benchmarks.py runs them in child processes and renders the
tables with ``markdown``):

- ``comparison``: on breast cancer, wine, digits, diabetes and a synthetic 20,000 x 20 three-class
  ``make_classification`` set, over 3 splits 70/30 (stratified for classification), the forests with
  their defaults against ``RandomForest*(n_estimators=100, random_state=0)`` and
  ``HistGradientBoosting*(random_state=0)``: held-out score (accuracy, R^2 for diabetes), fit time
  (``n_jobs=1`` for both forests), leaves per tree, and the held-out score of the first 10, 30 and 100
  trees of both forests (a forest's first k trees are the forest of k trees its seed builds).
- ``choices``: on the training part of each data set's first split only, the out-of-bag score of
  30-tree forests that change one default at a time, at the depth the defaults chose (whose own
  out-of-bag curve shows the effect of depth). Defaults are chosen from these, never from held-out rows.
- ``timing``: the synthetic set's first split fitted with ``n_jobs=2`` on threads (the forest's
  choice) and on worker processes (joblib's loky backend), against the ``n_jobs=1`` fit. Each fit is
  timed ``TIMING_ROUNDS`` times, the rounds interleaved, and its best time counts, as ``timeit``
  advises: this machine is shared, and a neighbour's load only ever adds time.
- ``memory``: a 100-tree forest on the 100,000 x 20 synthetic set of the headline case, in a process of
  its own: peak memory added by the fit, memory the fitted forest keeps, and its saved sizes.

    python bench/forests.py --part comparison|choices|timing|memory [--smoke]
"""

from __future__ import annotations

import argparse
import contextlib
import copy
import gc
import json
import pickle
import sys
import time
from typing import Any

import joblib
import numpy as np
from sklearn.datasets import make_classification
from sklearn.ensemble import (
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
)

import bench_data
from cells import spread, verdict
from LumardTrees import TAOForestClassifier, TAOForestRegressor
from LumardTrees._forests import PILOT_TREES
from measure_case import PeakMemory, _release_free_heap, _status_kib

DATASETS = ("breast_cancer", "wine", "digits", "diabetes", "synthetic")
N_SPLITS = 3
TREE_COUNTS = (10, 30, 100)
SYNTHETIC_SHAPE = (20_000, 20)
CHOICE_TREES = 30
# One default changed at a time; the depth stays the one the defaults chose.
CHOICES = {
    "defaults": {},
    "oblique=False": {"oblique": False},
    "oblique_points=20, oblique_tolerance=1e-7 (the engine's exact paths)": {"oblique_points": 20,
                                                                               "oblique_tolerance": 1e-7},
    "split_penalty=0": {"split_penalty": 0.0},
    "split_penalty=1e-3": {"split_penalty": 1e-3},
    "split_penalty=1e-3, penalty_scope='tree'": {"split_penalty": 1e-3, "penalty_scope": "tree"},
    "n_runs=1": {"n_runs": 1},
    "max_features=0.5 (per tree)": {"max_features": 0.5},
    "max_features='sqrt' (per tree)": {"max_features": "sqrt"},
    "bootstrap=False, max_samples=0.632": {"bootstrap": False, "max_samples": 0.632},
}
MEMORY_SHAPE = (100_000, 20)
# The memory case grows trees to depth 8, deeper than "auto" chooses there, and refines them with
# one sweep: the size of the trees it keeps depends on their depth, not on the sweeps.
MEMORY_PARAMS = {"n_estimators": 100, "max_depth": 8, "n_runs": 1, "n_jobs": 2, "random_state": 0}
SMOKE = {"datasets": ("wine",), "splits": 1, "tree_counts": (3, 6), "choices": ("defaults", "oblique=False")}
# Goals of the issue that asked for the forests.
FIT_RATIO_TARGET = 10.0
TIMING_ROUNDS = 3
BOOSTING_WINS_TARGET = 3


def load(name: str) -> tuple[np.ndarray, np.ndarray, str]:
    if name == "synthetic":
        X, y = make_classification(*SYNTHETIC_SHAPE, n_informative=10, n_classes=3, random_state=0)
        return X.astype(np.float32), y, bench_data.CLASSIFICATION
    return bench_data.bundled_whole(name)


def _kinds(task: str) -> tuple[type, type, type]:
    if task == bench_data.CLASSIFICATION:
        return TAOForestClassifier, RandomForestClassifier, HistGradientBoostingClassifier
    return TAOForestRegressor, RandomForestRegressor, HistGradientBoostingRegressor


def _timed(fit: Any) -> tuple[Any, float]:
    gc.collect()
    start = time.perf_counter()
    model = fit()
    return model, time.perf_counter() - start


def first_trees(forest: Any, count: int) -> Any:
    """The forest of its first ``count`` trees."""
    smaller = copy.copy(forest)
    smaller.estimators_ = forest.estimators_[:count]
    return smaller


def _leaves(forest: Any) -> float:
    return float(np.mean([tree.get_n_leaves() for tree in forest.estimators_]))


def _one_split(task: str, data: tuple[np.ndarray, ...], counts: tuple[int, ...]) -> dict[str, Any]:
    X, y, X_test, y_test = data
    tao_kind, forest_kind, boosting_kind = _kinds(task)
    tao, tao_s = _timed(lambda: tao_kind(n_estimators=counts[-1], random_state=0).fit(X, y))
    forest, forest_s = _timed(lambda: forest_kind(n_estimators=counts[-1], random_state=0).fit(X, y))
    boosting, boosting_s = _timed(lambda: boosting_kind(random_state=0).fit(X, y))
    return {
        "tao": {"score": tao.score(X_test, y_test), "seconds": tao_s, "leaves": _leaves(tao),
                "depth": tao.max_depth_, "by_trees": [first_trees(tao, k).score(X_test, y_test) for k in counts]},
        "random_forest": {"score": forest.score(X_test, y_test), "seconds": forest_s, "leaves": _leaves(forest),
                          "by_trees": [first_trees(forest, k).score(X_test, y_test) for k in counts]},
        "boosting": {"score": boosting.score(X_test, y_test), "seconds": boosting_s},
    }


def _splits(name: str, n_splits: int):
    X, y, task = load(name)
    for train, test in bench_data.bundled_splits(task, n_splits).split(X, y):
        yield task, (X[train], y[train], X[test], y[test])


def comparison(datasets: tuple[str, ...], n_splits: int, counts: tuple[int, ...]) -> list[dict[str, Any]]:
    results = []
    for name in datasets:
        splits = []
        for task, data in _splits(name, n_splits):
            splits.append(_one_split(task, data, counts))
        X, _, X_test, _ = data
        results.append({"dataset": name, "task": task, "train": len(X), "test": len(X_test),
                        "features": X.shape[1], "tree_counts": list(counts), "splits": splits})
    return results


def choices(datasets: tuple[str, ...], labels: tuple[str, ...]) -> list[dict[str, Any]]:
    """Out-of-bag scores on the training part of the first split, one default changed at a time."""
    results = []
    for name in datasets:
        task, (X, y, _, _) = next(_splits(name, 1))
        kind = _kinds(task)[0]
        chosen = kind(n_estimators=CHOICE_TREES, oob_score=True, random_state=0).fit(X, y)
        rows = {}
        for label in labels:
            params = {"n_estimators": CHOICE_TREES, "max_depth": chosen.max_depth_, "oob_score": True,
                      "random_state": 0, **CHOICES[label]}
            forest, seconds = _timed(lambda params=params: kind(**params).fit(X, y))
            rows[label] = {"oob": forest.oob_score_, "seconds": seconds, "leaves": _leaves(forest)}
        curve = chosen.depth_curve_
        results.append({"dataset": name, "depth": chosen.max_depth_, "depths": curve["depths"].tolist(),
                        "depth_scores": curve["scores"].tolist(), "variants": rows})
    return results


def timing() -> dict[str, Any]:
    """Fit times of the defaults on the synthetic set's first split with one and two jobs."""
    _, (X, y, _, _) = next(_splits("synthetic", 1))
    rounds: dict[str, list[float]] = {}
    for _ in range(TIMING_ROUNDS):
        for label, n_jobs, backend in (("one job", 1, None), ("two threads", 2, None), ("two processes", 2, "loky")):
            with contextlib.nullcontext() if backend is None else joblib.parallel_config(backend=backend):
                _, seconds = _timed(lambda n_jobs=n_jobs: TAOForestClassifier(random_state=0, n_jobs=n_jobs).fit(X, y))
            rounds.setdefault(label, []).append(seconds)
        _, seconds = _timed(lambda: RandomForestClassifier(100, random_state=0).fit(X, y))
        rounds.setdefault("random forest, one job", []).append(seconds)
    return {label: min(times) for label, times in rounds.items()}


def memory() -> dict[str, Any]:
    X, y, _, _ = bench_data.synthetic(bench_data.CLASSIFICATION, *MEMORY_SHAPE)
    gc.collect()
    _release_free_heap()
    before_kib = _status_kib("VmRSS")
    with PeakMemory() as peak:
        forest, seconds = _timed(lambda: TAOForestClassifier(**MEMORY_PARAMS).fit(X, y))
    gc.collect()
    _release_free_heap()
    with_forest_kib = _status_kib("VmRSS")
    pickled = [len(pickle.dumps(tree)) for tree in forest.estimators_]
    figures = {"x_bytes": X.nbytes, "seconds": seconds, "peak_added_bytes": peak.added_bytes, "exact": peak.exact,
               "kept_bytes": (with_forest_kib - before_kib) * 1024, "pickle_bytes": len(pickle.dumps(forest)),
               "json_bytes": len(json.dumps(forest.to_dict(), default=float)),
               "largest_tree_pickle_bytes": max(pickled), "mean_leaves": _leaves(forest), "params": MEMORY_PARAMS}
    # What the fit leaves resident also holds what any first fit loads once (modules, BLAS and thread
    # buffers); what deleting the forest hands back is the forest itself.
    del forest
    gc.collect()
    _release_free_heap()
    return {**figures, "held_bytes": (with_forest_kib - _status_kib("VmRSS")) * 1024}


# --- report -----------------------------------------------------------------------------------


def _mean(values: list[float]) -> float:
    return float(np.mean(values))


def _contender_means(result: dict[str, Any], who: str, key: str) -> float:
    return _mean([split[who][key] for split in result["splits"]])


def _comparison_table(results: list[dict[str, Any]]) -> tuple[list[str], int, bool]:
    lines = ["| data | train x features | metric | TAO forest | random forest | boosting | TAO depth |"
             " TAO leaves / tree | RF leaves / tree | TAO fit (s) | RF fit (s) | boosting fit (s) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    beats_boosting, beats_forest = 0, True
    for result in results:
        scores = {who: [s[who]["score"] for s in result["splits"]] for who in ("tao", "random_forest", "boosting")}
        tao, forest, boosting = (_mean(scores[who]) for who in ("tao", "random_forest", "boosting"))
        beats_boosting += tao > boosting
        beats_forest &= tao > forest
        depths = sorted({s["tao"]["depth"] for s in result["splits"]})
        lines.append(
            f"| {result['dataset']} | {result['train']} x {result['features']} | "
            f"{'accuracy' if result['task'] == bench_data.CLASSIFICATION else 'R^2'} | "
            + " | ".join(spread(scores[w], ".4f") for w in scores)
            + f" | {', '.join(map(str, depths))} | {_contender_means(result, 'tao', 'leaves'):.1f} | "
            f"{_contender_means(result, 'random_forest', 'leaves'):.0f} | "
            + " | ".join(f"{_contender_means(result, w, 'seconds'):.3g}" for w in scores) + " |")
    return lines, beats_boosting, beats_forest


def _tree_count_table(results: list[dict[str, Any]]) -> list[str]:
    counts = results[0]["tree_counts"]
    lines = ["| data | " + " | ".join(f"TAO, {k} trees | RF, {k} trees" for k in counts) + " |",
             "|---|" + "---|---|" * len(counts)]
    for result in results:
        cells = []
        for position in range(len(counts)):
            for who in ("tao", "random_forest"):
                cells.append(f"{_mean([s[who]['by_trees'][position] for s in result['splits']]):.4f}")
        lines.append(f"| {result['dataset']} | " + " | ".join(cells) + " |")
    return lines


def _choices_table(results: list[dict[str, Any]]) -> list[str]:
    labels = list(results[0]["variants"])
    lines = ["| variant | " + " | ".join(r["dataset"] for r in results) + " | mean change | fit time / defaults |",
             "|---|" + "---|" * len(results) + "---|---|"]
    for label in labels:
        changes = [r["variants"][label]["oob"] - r["variants"]["defaults"]["oob"] for r in results]
        ratios = [r["variants"][label]["seconds"] / r["variants"]["defaults"]["seconds"] for r in results]
        lines.append(f"| {label} | " + " | ".join(f"{r['variants'][label]['oob']:.4f}" for r in results)
                     + f" | {_mean(changes):+.4f} | {_mean(ratios):.2f}x |")
    depth_cells = " | ".join(
        ", ".join(f"{d}: {s:.3f}" for d, s in zip(r["depths"], r["depth_scores"])) + f" (**{r['depth']}**)"
        for r in results)
    lines.append(f"| max_depth='auto': out-of-bag score of {PILOT_TREES} pilot trees by depth (chosen) | {depth_cells}"
                 " | | |")
    return lines


def _timing_lines(figures: dict[str, float]) -> list[str]:
    ratio = figures["one job"] / figures["random forest, one job"]
    return [
        "| figure | measured | goal | |",
        "|---|---|---|---|",
        f"| TAO forest n_jobs=1 / random forest n_jobs=1 | {ratio:.1f}x ({figures['one job']:.1f} s / "
        f"{figures['random forest, one job']:.1f} s) | <= {FIT_RATIO_TARGET:g}x |"
        f" {verdict(ratio <= FIT_RATIO_TARGET)} |",
        f"| speed-up of n_jobs=2 on threads | {figures['one job'] / figures['two threads']:.2f}x "
        f"({figures['two threads']:.1f} s) | | |",
        f"| speed-up of n_jobs=2 on worker processes (loky) | {figures['one job'] / figures['two processes']:.2f}x "
        f"({figures['two processes']:.1f} s) | | |",
    ]


def _memory_lines(figures: dict[str, Any]) -> list[str]:
    mb = 1e6
    return [
        "| figure | measured |",
        "|---|---|",
        f"| X (float32) | {figures['x_bytes'] / mb:.1f} MB |",
        f"| peak memory added by the fit{'' if figures['exact'] else ' (lower bound)'} | "
        f"{figures['peak_added_bytes'] / mb:.1f} MB |",
        f"| resident size after the fit minus before it | {figures['kept_bytes'] / mb:.1f} MB |",
        f"| memory the forest holds (resident size handed back when it is deleted) | "
        f"{figures['held_bytes'] / mb:.1f} MB |",
        f"| forest pickled / saved as JSON | {figures['pickle_bytes'] / mb:.1f} MB /"
        f" {figures['json_bytes'] / mb:.1f} MB |",
        f"| largest tree pickled | {figures['largest_tree_pickle_bytes'] / 1e3:.0f} kB |",
        f"| leaves per tree | {figures['mean_leaves']:.0f} |",
        f"| fit time | {figures['seconds']:.0f} s |",
    ]


def markdown(results: dict[str, Any]) -> list[str]:
    """The forests' section of bench/results.md."""
    lines = ["## TAO forests against scikit-learn's random forest and gradient boosting", ""]
    lines += [f"- {part}: {why}" for part, why in results["not_run"].items()] + [""] * bool(results["not_run"])
    if "comparison" in results:
        comparison_lines, beats_boosting, beats_forest = _comparison_table(results["comparison"])
        n_sets = len(results["comparison"])
        lines += comparison_lines + [
            "",
            f"Goals: better than the random forest on every set: {verdict(beats_forest)}; better than boosting on"
            f" at least {BOOSTING_WINS_TARGET} of {n_sets}: {beats_boosting} of {n_sets}, "
            f"{verdict(beats_boosting >= min(BOOSTING_WINS_TARGET, n_sets))}.",
            "",
            "Held-out score against the number of trees (the first k trees of each forest):",
            "",
            *_tree_count_table(results["comparison"]),
            "",
        ]
    if "choices" in results:
        lines += [
            f"What each choice does: out-of-bag score of {CHOICE_TREES}-tree forests on the training part of the"
            " first split (held-out rows are never used to choose), one default changed at a time, at the depth the"
            " defaults chose; the last row is the depth choice itself.",
            "",
            *_choices_table(results["choices"]),
            "",
        ]
    if "timing" in results:
        lines += [f"Fit time on the synthetic set's first split (14,000 x 20), the best of {TIMING_ROUNDS} interleaved"
                  " rounds:", "", *_timing_lines(results["timing"]), ""]
    if "memory" in results:
        memory_figures = results["memory"]
        shape = f"{MEMORY_SHAPE[0]:,} x {MEMORY_SHAPE[1]}"
        lines += [f"Memory of a forest of {memory_figures['params']['n_estimators']} trees on the {shape} synthetic"
                  f" set (`{', '.join(f'{k}={v}' for k, v in memory_figures['params'].items())}`):", "",
                  *_memory_lines(memory_figures), ""]
    return lines


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--part", choices=("comparison", "choices", "timing", "memory"), required=True)
    parser.add_argument("--smoke", action="store_true", help="one small data set, one split, a few trees")
    arguments = parser.parse_args(argv)
    datasets = SMOKE["datasets"] if arguments.smoke else DATASETS
    run = {
        "comparison": lambda: comparison(datasets, SMOKE["splits"] if arguments.smoke else N_SPLITS,
                                         SMOKE["tree_counts"] if arguments.smoke else TREE_COUNTS),
        "choices": lambda: choices(datasets, SMOKE["choices"] if arguments.smoke else tuple(CHOICES)),
        "timing": timing,
        "memory": memory,
    }[arguments.part]
    print(json.dumps(run()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
