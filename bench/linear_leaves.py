"""TAORegressor(), which chooses linear leaves where they validate better, against gradient boosting,
scikit-learn's tuned tree and TAORegressor(leaf_model="constant"), on targets that move smoothly with a few
columns.

Each contender is fitted by bench/tao_estimators.py's ``measure`` on the training part of 70/30 splits and
scored once on the held-out part: 10 splits of diabetes (under 2,000 rows), 1 of the 20,000-row sets. Every
choice the TAO estimators make uses their training rows only. Prints one JSON line:

    python bench/linear_leaves.py [--smoke]

run_benchmarks.py runs it in a child process and renders the table and goals with ``markdown``.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Callable

import numpy as np

import bench_data
from cells import goal_row, spread
import tao_estimators
from tao_estimators import BOOSTING, CONSTANT_LEAVES, SEARCH, Case

ROWS = 20_000
# The piecewise-linear set: uniform columns on [-1, 1]; two of them pick one of four regimes, in each of which the
# target is a sparse linear function of three other columns, plus Gaussian noise; the last three columns are noise.
PIECEWISE_COLUMNS = 10
PIECEWISE_NOISE = 0.3
PIECEWISE_SEED = 20270105
PIECEWISE_THRESHOLDS = (0.0, 0.3)  # of column 0, then of column 1
# Per regime: the intercept, then the weights of columns 2 to 6.
PIECEWISE_LAWS = np.array([
    [1.0, 2.0, -1.0, 0.0, 0.0, 0.0],
    [-1.0, 0.0, 0.0, 3.0, 0.0, -0.5],
    [0.0, 2.0, 0.0, 0.0, 1.0, -1.5],
    [0.5, 0.0, -2.0, 1.0, 0.0, 0.0],
])
# The goals: within POINTS of boosting or better, better than the tuned tree by more than POINTS (points of
# R^2); at most LEAF_SHARE of the leaves of constant leaves at no lower R^2; fit time at most TIME_RATIO times
# that of constant leaves.
POINTS = 1.0
LEAF_SHARE = 0.25
TIME_RATIO = 2.0
SMOKE = ("diabetes", 1)
TITLE = "## TAORegressor with linear leaves against boosting, the tuned tree and constant leaves"


def piecewise_linear(n_samples: int) -> tuple[np.ndarray, np.ndarray]:
    """``PIECEWISE_LAWS``, one per regime of columns 0 and 1, with noise; fixed seed."""
    rng = np.random.default_rng([PIECEWISE_SEED, n_samples])
    X = rng.uniform(-1.0, 1.0, size=(n_samples, PIECEWISE_COLUMNS))
    regime = 2 * (X[:, 0] > PIECEWISE_THRESHOLDS[0]) + (X[:, 1] > PIECEWISE_THRESHOLDS[1])
    laws = PIECEWISE_LAWS[regime]
    y = laws[:, 0] + np.einsum("ij,ij->i", laws[:, 1:], X[:, 2:7]) + PIECEWISE_NOISE * rng.standard_normal(n_samples)
    return X, y


def _friedman3() -> tuple[np.ndarray, np.ndarray]:
    from sklearn.datasets import make_friedman3

    return make_friedman3(ROWS, random_state=0)


def _case(name: str, load: Callable[[], tuple[np.ndarray, np.ndarray]], splits: int) -> Case:
    return Case(name, load, bench_data.REGRESSION, "squared_error", splits, boosting=True, constant_leaves=True)


CASES = {case.name: case for case in [
    _case("diabetes", tao_estimators.bundled_set("diabetes"), 10),
    _case(f"friedman1 {ROWS:,} x 10", tao_estimators.friedman1(ROWS), 1),
    _case(f"friedman3 {ROWS:,} x 4", _friedman3, 1),
    _case(f"piecewise linear {ROWS:,} x {PIECEWISE_COLUMNS}", lambda: piecewise_linear(ROWS), 1),
]}
TAO = "TAO"


# --- report -----------------------------------------------------------------------------------


def _figures(result: dict[str, Any], label: str, key: str) -> np.ndarray:
    return np.asarray(result["contenders"][label][key], dtype=float)


def _mean(result: dict[str, Any], label: str, key: str) -> float:
    return float(_figures(result, label, key).mean())


def _spread(result: dict[str, Any], label: str, key: str, form: str) -> str:
    return spread(_figures(result, label, key), form)


def _points(result: dict[str, Any], other: str) -> np.ndarray:
    """By how many points of R^2 the defaults beat ``other`` on each split (negative: trail it)."""
    return 100.0 * (_figures(result, TAO, "score") - _figures(result, other, "score"))


def table(results: list[dict[str, Any]]) -> list[str]:
    lines = ["| data | train x features | boosting | tuned tree | leaves | constant leaves | leaves | fit (s) |"
             " TAORegressor() | leaves | leaf weights | linear leaves chosen | fit (s) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        chosen = _figures(r, TAO, "linear")
        lines.append(
            f"| {r['case']} | {r['train']:,} x {r['features']} | {_spread(r, BOOSTING, 'score', '.4f')} |"
            f" {_spread(r, SEARCH, 'score', '.4f')} | {_mean(r, SEARCH, 'leaves'):.1f} |"
            f" {_spread(r, CONSTANT_LEAVES, 'score', '.4f')} | {_mean(r, CONSTANT_LEAVES, 'leaves'):.1f} |"
            f" {_mean(r, CONSTANT_LEAVES, 'seconds'):.3g} | {_spread(r, TAO, 'score', '.4f')} |"
            f" {_mean(r, TAO, 'leaves'):.1f} | {_mean(r, TAO, 'leaf_weights'):.1f} |"
            f" {int(chosen.sum())} of {len(chosen)} | {_mean(r, TAO, 'seconds'):.3g} |")
    return lines


def _goal_rows(r: dict[str, Any]) -> list[str]:
    against_boosting, against_tree = _points(r, BOOSTING), _points(r, SEARCH)
    leaves, constant_leaves = _mean(r, TAO, "leaves"), _mean(r, CONSTANT_LEAVES, "leaves")
    no_lower = _mean(r, TAO, "score") >= _mean(r, CONSTANT_LEAVES, "score")
    ratio = _mean(r, TAO, "seconds") / _mean(r, CONSTANT_LEAVES, "seconds")
    return [
        goal_row(f"{r['case']}: within {POINTS:g} point of boosting or better",
                 f"{spread(against_boosting, '+.2f', '.2f')} points", against_boosting.mean() >= -POINTS),
        goal_row(f"{r['case']}: better than the tuned tree by more than {POINTS:g} point",
                 f"{spread(against_tree, '+.2f', '.2f')} points", against_tree.mean() > POINTS),
        goal_row(f"{r['case']}: at most {LEAF_SHARE:g} of the leaves of constant leaves, at no lower R^2",
                 f"{leaves:.1f} against {constant_leaves:.1f} leaves ({leaves / constant_leaves:.2f}),"
                 f" R^2 {_spread(r, TAO, 'score', '.4f')} against {_spread(r, CONSTANT_LEAVES, 'score', '.4f')}",
                 leaves <= LEAF_SHARE * constant_leaves and no_lower),
        goal_row(f"{r['case']}: fit at most {TIME_RATIO:g}x the fit with constant leaves",
                 f"{ratio:.2f}x ({_mean(r, TAO, 'seconds'):.2f} s / {_mean(r, CONSTANT_LEAVES, 'seconds'):.2f} s)",
                 ratio <= TIME_RATIO),
    ]


METHOD = (
    "Each contender is fitted on the training part of 70/30 splits (`random_state=0`; 10 splits of diabetes, 1 of"
    " the 20,000-row sets) and scored once on the held-out part; figures are means over the splits (± their"
    " standard deviation), points are of R^2 (positive: `TAORegressor()` better). Boosting:"
    " `HistGradientBoostingRegressor(random_state=0)`. Tuned tree: scikit-learn's search of bench/tao_estimators.py"
    " (`DecisionTreeRegressor` over `max_depth` and `ccp_alpha`, 5-fold; its fit time is the whole search)."
    " `TAORegressor()` with its defaults (`leaf_model=\"auto\"`) and `TAORegressor(leaf_model=\"constant\")`,"
    " `random_state` the split's number, `n_jobs=1`, fitted one after the other on the same split; leaves of the"
    " compacted tree, leaf weights the non-zero weights of its linear leaves. `make_friedman1(20,000, 10,"
    " noise=1)`, `make_friedman3(20,000)` (no noise), `random_state=0`. Piecewise linear: 10 columns uniform on"
    " [-1, 1]; column 0 above 0 and column 1 above 0.3 pick one of four regimes, in each the target is an intercept"
    " plus a different sparse linear function of two or three of columns 2 to 6, plus Gaussian noise of standard"
    f" deviation {PIECEWISE_NOISE:g}; columns 7 to 9 are noise. It stands for data whose target follows a few"
    " linear laws, one per segment (prices by market, doses by group): what linear leaves are for, which a tree of"
    " constant leaves must cut into steps and boosting must add up from many trees of steps."
)


def markdown(results: list[dict[str, Any]]) -> list[str]:
    """The section of bench/results.md on linear leaves."""
    return [TITLE, "", "Held-out R^2:", "", *table(results), "", "| goal | measured | |", "|---|---|---|",
            *[row for r in results for row in _goal_rows(r)], "", METHOD, ""]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="diabetes alone, one split")
    arguments = parser.parse_args(argv)
    names, splits = ([SMOKE[0]], SMOKE[1]) if arguments.smoke else (list(CASES), None)
    tao_estimators.warm_up()
    print(json.dumps([tao_estimators.measure(CASES[name], splits) for name in names]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
