"""Tables of bench/tao_estimators.py's results against the goals of the estimators' defaults."""

from __future__ import annotations

from typing import Any

import numpy as np

import tao_estimators

# A default is better (worse) than the tuned tree when it beats it (trails it) by more than this many
# points: of accuracy or R^2, or per cent of the tuned tree's mean absolute error.
POINTS = 0.5
# Mean held-out score oblique=True must reach per data set; a data set without an entry must beat
# scikit-learn's tuned tree.
OBLIQUE_TARGETS = {"breast_cancer": 0.96, "wine": 0.95, "digits": 0.90}
OBLIQUE_COST_TARGET = 5.0
SEARCH = tao_estimators.SEARCH
OBLIQUE, AXIS_ALIGNED = tao_estimators.OBLIQUE, tao_estimators.AXIS_ALIGNED

METHOD = (
    "Each contender is fitted on the training part of 70/30 splits (stratified for classification, `random_state"
    "=0`; 5 splits of the bundled data sets, 1 of the synthetic ones) and scored once on the held-out part;"
    " figures are means over the splits. scikit-learn: `GridSearchCV` of `DecisionTreeClassifier`/"
    f"`DecisionTreeRegressor(random_state=0)` over `max_depth` in {tao_estimators.SEARCH_DEPTHS} and"
    f" {tao_estimators.SEARCH_ALPHAS} values of `ccp_alpha` spread over the pruning path of a full tree,"
    f" {tao_estimators.SEARCH_FOLDS}-fold; its fit time is the whole search. TAO: `TAOClassifier()` or"
    " `TAORegressor(criterion)` with their defaults (`max_depth=\"auto\"`, `split_penalty=\"auto\"`,"
    " `oblique=\"auto\"`, which tries oblique routers on the bundled data sets and not on the synthetic ones),"
    " `random_state` the split's number, `n_jobs=1`. Points: of accuracy or R^2, or for MAE per cent of the"
    " tuned tree's MAE (positive: TAO better). The oblique cost divides the fit with `oblique=True` by the same"
    " fit with `oblique=False`, on the same split."
)


def _mean(figures: dict[str, list[float]], key: str) -> float:
    return float(np.mean(figures[key]))


def points(result: dict[str, Any], label: str = "TAO") -> float:
    """How many points the contender beats the tuned tree by (negative: trails it)."""
    tao = _mean(result["contenders"][label], "score")
    tuned = _mean(result["contenders"][SEARCH], "score")
    if result["metric"] == "MAE":
        return 100.0 * (tuned - tao) / tuned
    return 100.0 * (tao - tuned)


def _score(result: dict[str, Any], label: str) -> str:
    scores = result["contenders"][label]["score"]
    spread = f" ± {np.std(scores):.3f}" if len(scores) > 1 else ""
    return f"{np.mean(scores):.4f}{spread}"


def _defaults_rows(results: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [r for r in results if SEARCH in r["contenders"]]


def defaults_table(results: list[dict[str, Any]]) -> list[str]:
    lines = [
        "| data | train rows x features | metric | tuned tree: score | leaves | fit (s) | TAO: score | leaves | depth"
        " | oblique routers | fit (s) | points | fit / search |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in _defaults_rows(results):
        tuned, tao = r["contenders"][SEARCH], r["contenders"]["TAO"]
        lines.append(
            f"| {r['case']} | {r['train']:,} x {r['features']} | {r['metric']} | {_score(r, SEARCH)} |"
            f" {_mean(tuned, 'leaves'):.1f} | {_mean(tuned, 'seconds'):.3g} | {_score(r, 'TAO')} |"
            f" {_mean(tao, 'leaves'):.1f} | {_mean(tao, 'depth'):.1f} | {_mean(tao, 'oblique_routers'):.1f} |"
            f" {_mean(tao, 'seconds'):.3g} |"
            f" {points(r):+.2f} | {_mean(tao, 'seconds') / _mean(tuned, 'seconds'):.2f}x |")
    return lines


def _verdict(met: bool) -> str:
    return "met" if met else "**not met**"


def defaults_goals(results: list[dict[str, Any]]) -> list[str]:
    rows = _defaults_rows(results)
    if not rows:
        return []
    small = [r for r in rows if r["case"] in tao_estimators.SMALL or r["case"] in tao_estimators.LARGE]
    better = [r["case"] for r in small if points(r) > POINTS]
    worse = [r["case"] for r in small if points(r) < -POINTS]
    tao_leaves = np.median([_mean(r["contenders"]["TAO"], "leaves") for r in small])
    tuned_leaves = np.median([_mean(r["contenders"][SEARCH], "leaves") for r in small])
    large = [r for r in rows if r["case"] in tao_estimators.LARGE]
    slower = [r["case"] for r in large
              if _mean(r["contenders"]["TAO"], "seconds") > _mean(r["contenders"][SEARCH], "seconds")]
    lines = [
        "| goal | measured | |",
        "|---|---|---|",
        f"| better by more than {POINTS} point on at least half the sets | {len(better)} of {len(small)}"
        f" ({', '.join(better) or 'none'}) | {_verdict(2 * len(better) >= len(small))} |",
        f"| worse by more than {POINTS} point on none | {len(worse)} ({', '.join(worse) or 'none'}) |"
        f" {_verdict(not worse)} |",
        f"| median leaves no more than the tuned tree's | {tao_leaves:.1f} against {tuned_leaves:.1f} |"
        f" {_verdict(tao_leaves <= tuned_leaves)} |",
    ]
    if large:
        lines.append(f"| fit time no more than the search's on the large sets | {len(large) - len(slower)} of"
                     f" {len(large)} | {_verdict(not slower)} |")
    for r in rows:
        if r["case"] in tao_estimators.LARGEST:
            tao, tuned = r["contenders"]["TAO"], r["contenders"][SEARCH]
            lines.append(f"| {r['case']}: the defaults against the tuned tree | accuracy {_score(r, 'TAO')} in"
                         f" {_mean(tao, 'seconds'):.0f} s against {_score(r, SEARCH)} in"
                         f" {_mean(tuned, 'seconds'):.0f} s ({points(r):+.2f} points) | |")
    return lines


def oblique_table(results: list[dict[str, Any]]) -> list[str]:
    lines = [
        "| data | metric | oblique: score (lowest, highest) | target | | leaves | oblique routers | fit (s) |"
        " axis-aligned fit (s) | cost | target | |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in results:
        if OBLIQUE not in r["contenders"]:
            continue
        oblique, axis = r["contenders"][OBLIQUE], r["contenders"][AXIS_ALIGNED]
        scores = oblique["score"]
        cost = _mean(oblique, "seconds") / _mean(axis, "seconds")
        target, met = _oblique_target(r)
        lines.append(
            f"| {r['case']} | {r['metric']} | {np.mean(scores):.4f} ({min(scores):.4f}, {max(scores):.4f}) |"
            f" {target} | {_verdict(met) if met is not None else ''} | {_mean(oblique, 'leaves'):.1f} |"
            f" {_mean(oblique, 'oblique_routers'):.1f} | {_mean(oblique, 'seconds'):.3g} |"
            f" {_mean(axis, 'seconds'):.3g} | {cost:.1f}x | <= {OBLIQUE_COST_TARGET:g}x |"
            f" {_verdict(cost <= OBLIQUE_COST_TARGET)} |")
    return lines


def _oblique_target(result: dict[str, Any]) -> tuple[str, bool | None]:
    score = _mean(result["contenders"][OBLIQUE], "score")
    if result["case"] in OBLIQUE_TARGETS:
        target = OBLIQUE_TARGETS[result["case"]]
        return f">= {target:g}", score >= target
    if SEARCH in result["contenders"] and result["metric"] == "R^2":
        return "> tuned tree", points(result, OBLIQUE) > 0
    return "", None
