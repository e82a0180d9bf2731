"""Tables of bench/tao_estimators.py's results against the goals of the estimators' defaults."""

from __future__ import annotations

from typing import Any

import numpy as np

from cells import goal_row, spread
import tao_estimators

# A default is better (worse) than a contender when it beats it (trails it) by more than this many
# points: of accuracy or R^2, or per cent of the contender's mean absolute error.
POINTS = 0.5
SEARCH, BOOSTING = tao_estimators.SEARCH, tao_estimators.BOOSTING
# Fit time of the defaults (seconds, n_jobs=1) per case; every bundled data set has the first.
BUNDLED_SECONDS = 3.0
SECONDS = {"classes 10,000 x 20": 10.0, "classes 50,000 x 20": 30.0, "classes 200,000 x 30": 120.0,
           "classes 1,000,000 x 20": 600.0}
OBLIQUE_KEPT = ["classes 50,000 x 20"]
NEAR_BOOSTING = ["breast_cancer", "wine", "classes 50,000 x 20", "classes 200,000 x 30"]
BETTER_THAN_TUNED = 5
SPEED_UP = 1.7
PARALLEL_CASE = "classes 50,000 x 20"
MEMORY_TIMES_X = 4
LARGEST_LEAVES = ("classes 200,000 x 30", 200)

METHOD = (
    "Each contender is fitted on the training part of 70/30 splits (stratified for classification, `random_state"
    "=0`; 10 splits of the bundled data sets, 1 of the others) and scored once on the held-out part; figures are"
    " means over the splits (± their standard deviation). Tuned tree: `GridSearchCV` of `DecisionTreeClassifier`/"
    f"`DecisionTreeRegressor(random_state=0)` over `max_depth` in {tao_estimators.SEARCH_DEPTHS} and"
    f" {tao_estimators.SEARCH_ALPHAS} values of `ccp_alpha` spread over the pruning path of a full tree,"
    f" {tao_estimators.SEARCH_FOLDS}-fold; its fit time is the whole search. Boosting: `HistGradientBoosting"
    "Classifier`/`Regressor(random_state=0)`. TAO: `TAOClassifier()` or `TAORegressor(criterion)` with their"
    " defaults, `random_state` the split's number, `n_jobs=1`. Points: of accuracy or R^2, or for MAE per cent of"
    " the other's MAE (positive: TAO better). `make_classification` sets: 10 informative columns, 4 redundant ones"
    " for the 2-class sets of 10,000, 50,000 and 1,000,000 rows (as users try it), 2 for the 3-class ones. Peak"
    " memory: resident memory the fit adds above what the process held before it (`VmHWM`)."
)


def _mean(figures: dict[str, list[float]], key: str) -> float:
    return float(np.mean(figures[key]))


def points(result: dict[str, Any], other: str = SEARCH) -> float:
    """How many points TAO beats ``other`` by (negative: trails it)."""
    tao = _mean(result["contenders"]["TAO"], "score")
    theirs = _mean(result["contenders"][other], "score")
    if result["metric"] == "MAE":
        return 100.0 * (theirs - tao) / theirs
    return 100.0 * (tao - theirs)


def _score(result: dict[str, Any], label: str) -> str:
    if label not in result["contenders"]:
        return ""
    return spread(result["contenders"][label]["score"], ".4f", ".3f")


def _cell(result: dict[str, Any], label: str, key: str, form: str) -> str:
    figures = result["contenders"].get(label)
    return format(_mean(figures, key), form) if figures else ""


def _points(result: dict[str, Any], other: str) -> str:
    return f"{points(result, other):+.2f}" if other in result["contenders"] else ""


def table(results: list[dict[str, Any]]) -> list[str]:
    lines = [
        "| data | train rows x features | metric | tuned tree: score | leaves | fit (s) | boosting: score | fit (s)"
        " | TAO: score | leaves | depth | oblique routers | fit (s) | points against the tuned tree | against"
        " boosting |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in results:
        lines.append(
            f"| {r['case']} | {r['train']:,} x {r['features']} | {r['metric']} | {_score(r, SEARCH)} |"
            f" {_cell(r, SEARCH, 'leaves', '.1f')} | {_cell(r, SEARCH, 'seconds', '.3g')} | {_score(r, BOOSTING)} |"
            f" {_cell(r, BOOSTING, 'seconds', '.3g')} | {_score(r, 'TAO')} | {_cell(r, 'TAO', 'leaves', '.1f')} |"
            f" {_cell(r, 'TAO', 'depth', '.1f')} | {_cell(r, 'TAO', 'oblique_routers', '.1f')} |"
            f" {_cell(r, 'TAO', 'seconds', '.3g')} | {_points(r, SEARCH)} | {_points(r, BOOSTING)} |")
    return lines


def _time_rows(by_case: dict[str, dict[str, Any]]) -> list[str]:
    lines = []
    bundled = [r for name, r in by_case.items() if name in tao_estimators.SMALL]
    if bundled:
        slowest = max(bundled, key=lambda r: _mean(r["contenders"]["TAO"], "seconds"))
        seconds = _mean(slowest["contenders"]["TAO"], "seconds")
        lines.append(goal_row(f"fit at most {BUNDLED_SECONDS:g} s on each bundled data set",
                              f"slowest {slowest['case']}, {seconds:.2f} s", seconds <= BUNDLED_SECONDS))
    for name, limit in SECONDS.items():
        if name in by_case:
            tao = by_case[name]["contenders"]["TAO"]
            kept = name not in OBLIQUE_KEPT or _mean(tao, "oblique_routers") > 0
            routers = f", {_mean(tao, 'oblique_routers'):.0f} oblique routers" if name in OBLIQUE_KEPT else ""
            goal = f"{name}: fit at most {limit:g} s" + (" with its oblique routers" * (name in OBLIQUE_KEPT))
            lines.append(goal_row(goal, f"{_mean(tao, 'seconds'):.1f} s{routers}",
                                  _mean(tao, "seconds") <= limit and kept))
    return lines


def _scaling_rows(by_case: dict[str, dict[str, Any]]) -> list[str]:
    lines = []
    parallel = by_case.get(PARALLEL_CASE)
    if parallel and "same_dask" in parallel:
        one = _mean(parallel["contenders"]["TAO"], "seconds")
        speed_up = one / parallel["two_jobs_seconds"]
        lines += [
            goal_row(f"{PARALLEL_CASE}: n_jobs=2 at least {SPEED_UP:g}x as fast as n_jobs=1",
                     f"{speed_up:.2f}x ({one:.1f} s / {parallel['two_jobs_seconds']:.1f} s); the same model:"
                     f" {parallel['same_two_jobs']}", speed_up >= SPEED_UP and parallel["same_two_jobs"]),
            goal_row("a Dask LocalCluster of 2 workers gives the same model",
                     f"{parallel['same_dask']} ({parallel['dask_seconds']:.1f} s)", parallel["same_dask"]),
        ]
    for r in by_case.values():
        if "peak_bytes" in r:
            bound = MEMORY_TIMES_X * r["x_bytes"] + r["tree_bytes"]
            lines.append(goal_row(f"{r['case']}: the fit's peak memory within {MEMORY_TIMES_X}x X plus the tree",
                                  f"{r['peak_bytes'] / 1e6:.0f} MB against {MEMORY_TIMES_X} x"
                                  f" {r['x_bytes'] / 1e6:.0f} MB + {r['tree_bytes'] / 1e6:.1f} MB",
                                  r["peak_bytes"] <= bound))
    return lines


def _accuracy_rows(by_case: dict[str, dict[str, Any]]) -> list[str]:
    lines = []
    near = [by_case[name] for name in NEAR_BOOSTING if name in by_case]
    if near:
        behind = [f"{r['case']} ({points(r, BOOSTING):+.2f})" for r in near if points(r, BOOSTING) < -POINTS]
        lines.append(goal_row(f"within {POINTS} point of boosting or better on {', '.join(NEAR_BOOSTING)}",
                              ", ".join(f"{r['case']} {points(r, BOOSTING):+.2f}" for r in near), not behind))
    tuned = [by_case[name] for name in tao_estimators.TUNED_TREE_SETS if name in by_case]
    if tuned:
        better = [r["case"] for r in tuned if points(r) > POINTS]
        worse = [r["case"] for r in tuned if points(r) < -POINTS]
        tao_leaves = np.median([_mean(r["contenders"]["TAO"], "leaves") for r in tuned])
        tuned_leaves = np.median([_mean(r["contenders"][SEARCH], "leaves") for r in tuned])
        # Sets differ in size by orders of magnitude, so the goal reads set by set: the median of the ratios.
        ratio = np.median([_mean(r["contenders"]["TAO"], "leaves") / _mean(r["contenders"][SEARCH], "leaves")
                           for r in tuned])
        lines += [
            goal_row(f"better than the tuned tree by more than {POINTS} point on at least {BETTER_THAN_TUNED} of its"
                     f" {len(tao_estimators.TUNED_TREE_SETS)} sets", f"{len(better)} of {len(tuned)}"
                     f" ({', '.join(better) or 'none'})", len(better) >= BETTER_THAN_TUNED),
            goal_row(f"worse than the tuned tree by more than {POINTS} point on none", ", ".join(worse) or "none",
                     not worse),
            goal_row("median leaves at most half the tuned tree's, set by set",
                     f"median ratio {ratio:.2f} (medians of the leaves: {tao_leaves:.1f} against {tuned_leaves:.1f})",
                     ratio <= 0.5),
        ]
    name, most = LARGEST_LEAVES
    if name in by_case and SEARCH in by_case[name]["contenders"]:
        r = by_case[name]
        leaves = _mean(r["contenders"]["TAO"], "leaves")
        lines.append(goal_row(f"{name}: at most {most} leaves at an accuracy no lower than the tuned tree's",
                              f"{leaves:.0f} leaves, {points(r):+.2f} points", leaves <= most and points(r) >= 0))
    return lines


def goals(results: list[dict[str, Any]]) -> list[str]:
    by_case = {r["case"]: r for r in results}
    rows = _time_rows(by_case) + _scaling_rows(by_case) + _accuracy_rows(by_case)
    return ["| goal | measured | |", "|---|---|---|", *rows] if rows else []
