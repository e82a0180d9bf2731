"""``pombrel demo``: what TAO refinement does, on data sets bundled with scikit-learn."""

from __future__ import annotations

import time
from dataclasses import dataclass
from typing import Any, Callable, TextIO

import numpy as np

from pombrel_cli import report
from pombrel_cli.errors import CliError
from pombrel_cli.experiment import DEFAULT_SWEEPS, Outcome, Split, TreeSetup, run_refinements, split_rows

SEED = 0
TEST_SIZE = 0.3
QUICK_ROWS = 200  # rows kept by --quick, for a fast smoke run

# Values that visibly trade accuracy for size on these data sets: at 0.01 a
# few splits of the depth-6 tree go, at 0.1 only a handful of leaves remain.
CLASSIFICATION_LAMBDAS = [0.0, 0.01, 0.03, 0.1]
# Multiples of the target's spread (var(y) or mean absolute deviation).
REGRESSION_LAMBDA_FACTORS = [0.0, 0.03, 0.1, 0.3]
# The lambda_ whose tree the figure shows after refinement.
FIGURE_LAMBDA = 0.03


INTRODUCTION = """\
Pombrel refines a fitted decision tree by TAO (tree alternating optimisation): sweeps from the
leaves up re-fit every split to the samples that reach it, and keep a split only while it pays
for its size. Below: a tree fitted on each data set, then refined with several lambda_ values.
"""


@dataclass(frozen=True)
class DemoCase:
    title: str
    loader: str  # name of the sklearn.datasets loader
    setup: TreeSetup
    lambdas: Callable[[np.ndarray], list[float]]


def _regression_lambdas(setup: TreeSetup) -> Callable[[np.ndarray], list[float]]:
    return lambda y: [factor * setup.target_scale(y) for factor in REGRESSION_LAMBDA_FACTORS]


def _cases() -> list[DemoCase]:
    squared = TreeSetup("regression", "squared_error", max_depth=5)
    absolute = TreeSetup("regression", "absolute_error", max_depth=5)
    return [
        DemoCase("Breast cancer: classification, malignant or benign", "load_breast_cancer",
                 TreeSetup("classification", "gini", max_depth=6), lambda y: CLASSIFICATION_LAMBDAS),
        DemoCase("Diabetes progression: regression with squared loss", "load_diabetes", squared,
                 _regression_lambdas(squared)),
        DemoCase("Diabetes progression: regression with absolute loss", "load_diabetes", absolute,
                 _regression_lambdas(absolute)),
    ]


def _load(loader: str, quick: bool) -> tuple[np.ndarray, np.ndarray, Any]:
    try:
        from sklearn import datasets
    except ImportError:
        raise CliError("the demo's data sets come with scikit-learn: pip install 'pombrel[demo]'") from None
    bunch = getattr(datasets, loader)()
    X, y = np.asarray(bunch.data, dtype=np.float32), np.asarray(bunch.target)
    if quick:
        keep = np.random.default_rng(SEED).permutation(len(y))[:QUICK_ROWS]
        X, y = X[keep], y[keep]
    return X, y, bunch


def run_demo_command(args, out: TextIO) -> None:
    run_demo(out, args.plot, quick=args.quick)


def run_demo(out: TextIO, plot: str | None, quick: bool = False) -> None:
    start = time.perf_counter()
    report.write(out, INTRODUCTION)
    results = []
    for case in _cases():
        X, y, bunch = _load(case.loader, quick)
        if case.setup.task == "regression":
            y = y.astype(np.float32)
        data = split_rows(X, y, TEST_SIZE, SEED, stratify=case.setup.task == "classification")
        lambdas = case.lambdas(data.y_train)
        outcomes = run_refinements(case.setup, data, lambdas, DEFAULT_SWEEPS)
        _report_case(out, case, data, X, outcomes, lambdas)
        results.append((case, bunch, outcomes))
    report.write(out, report.NOTES)
    if plot is not None:
        _plot(plot, results)
        report.write(out, f"\nFigure written to {plot}")
    report.write(out, f"Done in {time.perf_counter() - start:.1f} s.")


def _report_case(out: TextIO, case: DemoCase, data: Split, X: np.ndarray, outcomes: list[Outcome],
                 lambdas: list[float]) -> None:
    setup = case.setup
    scale = setup.target_scale(data.y_train) if setup.task == "regression" else None
    shape = (f"{X.shape[0]} rows, {X.shape[1]} features; {len(data.y_train)} train / {len(data.y_test)} test rows "
             f"(seed {SEED}); tree of depth <= {setup.max_depth}, {setup.criterion}")
    report.write(out, report.heading(case.title), shape, report.lambda_line(setup, lambdas, scale), "",
                 report.outcome_table(setup, outcomes), "")


def _plot(path: str, results: list[tuple[DemoCase, Any, list[Outcome]]]) -> None:
    """The first data set's tree before and after, and every data set's scores against size."""
    from pombrel_cli.figure import SweepPanel, TreePanel, save_figure

    case, bunch, outcomes = results[0]
    names = {"feature_names": list(bunch.feature_names), "class_names": list(getattr(bunch, "target_names", [])) or None}
    fitted, after = outcomes[0], next(o for o in outcomes if o.lambda_ == FIGURE_LAMBDA)
    trees = [
        TreePanel(f"{case.title.split(':')[0]}, fitted tree ({report.leaves_text(fitted.leaves)})", fitted.tree),
        TreePanel(f"after TAO with lambda_={FIGURE_LAMBDA} ({report.leaves_text(after.leaves)})", after.tree),
    ]
    sweeps = [SweepPanel(f"{c.title.split(':')[0]} ({c.setup.criterion})", c.setup.metric.name,
                         c.setup.metric.higher_is_better, rows) for c, _, rows in results]
    save_figure(path, trees, sweeps, names)
