"""``pombrel demo``: what TAO refinement does, on data sets bundled with scikit-learn."""

from __future__ import annotations

import textwrap
import time
from dataclasses import dataclass, replace
from typing import Any, TextIO

import numpy as np

from LumardTrees._tao_estimators import AUTO
from LumardTrees._validation_curve import chosen_start, start_name
from pombrel_cli import report
from pombrel_cli.errors import CliError
from pombrel_cli.modelling import (
    Outcome,
    Setup,
    Split,
    depth_summary,
    fit,
    fitted_tree,
    lambda_text,
    majority_class,
    measured,
    split_counts,
    split_rows,
    target_scale,
    uses_linear_leaves,
)
from pombrel_cli.outputs import check_figure_path, write_bytes
from pombrel_cli.progress import shown_progress

SEED = 0
TEST_SIZE = 0.3
QUICK_ROWS = 200  # rows kept by --quick, for a fast smoke run


INTRODUCTION = """\
Pombrel refines a fitted decision tree by TAO (tree alternating optimisation): sweeps from the
leaves up re-fit every split to the samples that reach it, and keep a split only while it pays
for its size. Below, for each data set, the TAO estimator on 70% of the rows, first with
axis-aligned splits only: auto chooses the depth of the fitted tree and lambda_ together, by
validation on the training rows. The table shows the tree as fitted to that depth, the trees
refined from it over auto's grid of lambda_ values (the one marked * is auto's choice), and last
the estimator with its defaults, which on data of this size also try oblique routers (a weighted
sum of columns against a threshold) on shallower trees, and under squared loss leaves that
predict a sparse linear function of the columns, where such routers and leaves pay, and keep
them where they validate better.
"""
FIGURE_TITLE = "pombrel demo: decision trees before and after TAO refinement, and scores against size"


@dataclass(frozen=True)
class DemoCase:
    title: str
    loader: str  # name of the sklearn.datasets loader
    setup: Setup


CASES = (
    DemoCase("Breast cancer: classification, malignant or benign", "load_breast_cancer",
             Setup("classification", "gini", seed=SEED, oblique=False)),
    DemoCase("Diabetes progression: regression with squared loss", "load_diabetes",
             Setup("regression", "squared_error", seed=SEED, oblique=False, leaf_model="constant")),
    DemoCase("Diabetes progression: regression with absolute loss", "load_diabetes",
             Setup("regression", "absolute_error", seed=SEED, oblique=False)),
)


def _load(loader: str, quick: bool) -> tuple[Any, np.ndarray]:
    """The data set's columns as a DataFrame and its targets (class names for a classification)."""
    try:
        from sklearn import datasets
    except ImportError:
        raise CliError("the demo's data sets come with scikit-learn: pip install 'pombrel[demo]'") from None
    bunch = getattr(datasets, loader)(as_frame=True)
    X, y = bunch.data.astype(np.float32), bunch.target.to_numpy()
    names = list(getattr(bunch, "target_names", [])) or None
    if quick:
        keep = np.random.default_rng(SEED).permutation(len(y))[:QUICK_ROWS]
        X, y = X.iloc[keep], y[keep]
    if names is not None:
        y = np.asarray(names, dtype=object)[y]
    return X, y


def run_demo_command(args, out: TextIO) -> None:
    run_demo(out, args.plot, quick=args.quick)


def run_demo(out: TextIO, plot: str | None, quick: bool = False) -> None:
    if plot is not None:
        check_figure_path(plot, "--plot")
    start = time.perf_counter()
    report.write(out, INTRODUCTION)
    results = []
    for case in CASES:
        X, y = _load(case.loader, quick)
        if case.setup.task == "regression":
            y = y.astype(np.float32)
        data = split_rows(X, y, TEST_SIZE, SEED, stratify=case.setup.task == "classification")
        with shown_progress():
            outcomes = _outcomes(case.setup, data)
        _report_case(out, case, data, X, outcomes)
        results.append((case, outcomes))
    report.write(out, report.NOTES, report.BASELINE_NOTE)
    if plot is not None:
        write_bytes(plot, _figure(plot, results), "the figure")
        report.write(out, f"\nFigure written to {plot}")
    report.write(out, f"Done in {time.perf_counter() - start:.1f} s.")


def _outcomes(setup: Setup, data: Split) -> list[Outcome]:
    """The tree fitted to the depth auto chose, one tree refined from it per lambda_ of auto's grid (auto's own
    model at its choice), all axis-aligned with constant leaves, and the estimator with its defaults, which may
    route obliquely and fit linear leaves."""
    auto, auto_seconds = fit(setup, data, "auto")
    outcomes = [fitted_tree(setup, data, auto.max_depth_)]
    at_depth = replace(setup, max_depth=auto.max_depth_)
    curve, keep = auto.validation_curve_, chosen_start(auto)
    for penalty, score in zip(curve["penalties"][keep], curve["scores"][keep]):
        chosen = penalty == auto.split_penalty_
        model, seconds = (auto, auto_seconds) if chosen else fit(at_depth, data, float(penalty))
        outcomes.append(measured(setup, data, model, f"lambda_={lambda_text(penalty)}", seconds,
                                 validation=setup.metric.from_validation(score), chosen=chosen))
    defaults, seconds = fit(replace(setup, leaf_model=AUTO), data, "auto", oblique=AUTO)
    leaves = start_name(False, uses_linear_leaves(defaults), spelled_out=True)
    kind = ("oblique" if defaults.oblique_ else "defaults") + leaves
    outcomes.append(measured(setup, data, defaults, f"{kind}, depth {defaults.max_depth_}, "
                                                    f"lambda_={lambda_text(defaults.split_penalty_)}", seconds))
    return outcomes


def _report_case(out: TextIO, case: DemoCase, data: Split, X: Any, outcomes: list[Outcome]) -> None:
    setup = case.setup
    scale = target_scale(setup, data.y_train) if setup.task == "regression" else None
    auto = next(o for o in outcomes if o.chosen).model
    shape = (f"{X.shape[0]} rows, {X.shape[1]} features; {len(data.y_train)} train / {len(data.y_test)} test rows "
             f"(seed {SEED}); {setup.criterion}")
    depths = textwrap.fill(f"auto chose depth {auto.max_depth_}; the best validation {setup.metric.name} from each "
                           f"starting depth it tried: {depth_summary(setup, auto)}.", report.WIDTH)
    last = outcomes[-1].model
    leaves = report.leaves_line("last tree", last)
    report.write(out, report.heading(case.title), shape, report.lambda_line(setup, scale), depths, "",
                 report.outcome_table(setup, outcomes, majority_class(setup, data)),
                 report.oblique_line("last tree", last), *([leaves] if leaves else []), "")


def _figure(path: str, results: list[tuple[DemoCase, list[Outcome]]]) -> bytes:
    """The first data set's fitted tree and auto's choice, the first oblique tree that has oblique splits,
    and every data set's scores against size."""
    from pombrel_cli.figure import SweepPanel, TreePanel, render_figure

    case, outcomes = results[0]
    fitted, chosen = outcomes[0], next(o for o in outcomes if o.chosen)
    trees = [TreePanel(f"{_name(case)}, fitted tree ({report.leaves_text(fitted.leaves)})", fitted.model),
             TreePanel(f"{_name(case)}, refined, lambda_ auto = {lambda_text(chosen.lambda_)} "
                       f"({report.leaves_text(chosen.leaves)})", chosen.model)]
    oblique = [(c, rows[-1]) for c, rows in results if split_counts(rows[-1].model)[0]]
    if oblique:
        c, o = oblique[0]
        trees.append(TreePanel(f"{_name(c)} ({c.setup.criterion}), {o.label}", o.model))
    sweeps = [SweepPanel(f"{_name(c)} ({c.setup.criterion})", c.setup.metric.name,
                         c.setup.metric.higher_is_better, rows) for c, rows in results]
    return render_figure(path, trees, sweeps, title=FIGURE_TITLE)


def _name(case: DemoCase) -> str:
    return case.title.split(":")[0]
