"""``pombrel refine``: fit a TAO estimator on a data file, report what refinement did, save it."""

from __future__ import annotations

import argparse
import textwrap
from typing import Any, TextIO

import numpy as np

from LumardTrees._validation_curve import start_name

from pombrel_cli import report
from pombrel_cli.dataset import Dataset, Roles, column_names, prepare
from pombrel_cli.errors import CliError, warn
from pombrel_cli.model_file import ModelSection, model_document, write_model
from pombrel_cli.modelling import (
    Outcome,
    Setup,
    chooses_leaf_kind,
    curve_outcomes,
    depth_summary,
    fit,
    fitted_tree,
    lambda_text,
    majority_class,
    measured,
    split_rows,
    target_scale,
    uses_linear_leaves,
)
from pombrel_cli.outputs import check_figure_path, check_writable, write_bytes
from pombrel_cli.progress import shown_progress
from pombrel_cli.table import read_table

DEFAULT_CRITERION = {"classification": "gini", "regression": "squared_error"}
CRITERIA = {"classification": ("gini", "entropy"), "regression": ("squared_error", "absolute_error")}


def run_refine(args: argparse.Namespace, out: TextIO) -> None:
    if args.save:
        check_writable(args.save, "--save")
    if args.plot:
        check_figure_path(args.plot, "--plot")
    roles = Roles(args.target, args.id, tuple(column_names(args.drop)), tuple(column_names(args.categorical)))
    dataset = prepare(read_table(args.data, args.sep), roles, args.task, args.max_categories)
    setup = Setup(dataset.task, _criterion(args.criterion, dataset.task), args.max_depth,
                  dataset.codes, args.pair_candidates,
                  args.penalty_scope, args.max_categories, args.runs, args.jobs, args.seed,
                  _class_weight(args.class_weight, dataset), args.oblique, _leaf_model(args.leaf_model, dataset))
    data = split_rows(dataset.X, dataset.y, args.test_size, args.seed, stratify=dataset.task == "classification")
    report.write(out, _describe_input(args, dataset, roles))

    with shown_progress():
        model, seconds = fit(setup, data, args.lambda_)
    fitted = fitted_tree(setup, data, model.max_depth_)
    auto = args.lambda_ == "auto"
    label = f"refined, lambda_={lambda_text(model.split_penalty_)}" + start_name(
        model.oblique_, uses_linear_leaves(model), spelled_out=True)
    final = measured(setup, data, model, label, seconds, chosen=auto)
    validated = model.validation_curve_ is not None and len(model.validation_curve_["scores"]) > 0
    curve = curve_outcomes(setup, model) if auto and validated else []
    baseline = majority_class(setup, data)
    scale = target_scale(setup, data.y_train) if dataset.task == "regression" else None
    report.write(out, "", report.heading(f"Refining a {dataset.task} tree for {args.target!r}"),
                 report.lambda_line(setup, scale), "")
    if validated:
        report.write(out, _validation_words(setup, model, args.max_depth), "")
    if curve:
        report.write(out, f"lambda_ auto, from a tree of depth {model.max_depth_}:",
                     report.outcome_table(setup, curve, baseline), "")
    report.write(out, report.outcome_table(setup, [fitted, final], baseline))
    if model.oblique_:
        report.write(out, report.oblique_line("refined tree", model))
    leaves = report.leaves_line("refined tree", model)
    if leaves:
        report.write(out, leaves)
    if auto:
        report.write(out, f"* lambda_ auto chose {lambda_text(model.split_penalty_)}, " + (
            _rule_words(setup, model) if curve else
            "without validating: too few training rows to tell the values of its grid apart."))
    report.write(out, report.NOTES, *([report.BASELINE_NOTE] if baseline else []))
    if dataset.task == "classification":
        _warn_if_one_class(model, dataset)

    figure = _figure(args.plot, setup, args.target, [fitted, *curve, final]) if args.plot else None
    if args.save:
        section = ModelSection(args.target, dataset.task, args.id, roles.dropped, dataset.left_out)
        write_model(args.save, model_document(model, section))
        report.write(out, f"Model saved to {args.save} (pombrel show {args.save}; pombrel predict {args.save} DATA)")
    if figure is not None:
        write_bytes(args.plot, figure, "the figure")
        report.write(out, f"Figure written to {args.plot}")


def _rule_words(setup: Setup, model) -> str:
    if model.selection == "best":
        return f"the best validation {setup.metric.name} (ties go to the smaller tree)."
    return (f"the smallest tree whose validation {setup.metric.name} is within one standard error of the best "
            "(its leaves, and the weights of its weighted sums and linear leaves, counted).")


def _validation_words(setup: Setup, model, max_depth) -> str:
    parts = int(model.validation_curve_["parts"].max())
    where = "one held-out fifth of the training rows (the others fit the trees)" if parts == 1 else \
        f"{parts} folds of the training rows (each tree fitted on the rest)"
    chose = ["the depth of the fitted tree"] * (max_depth == "auto") + ["lambda_"]
    if chooses_leaf_kind(model):
        chose.append("the kind of leaves")
    chose = ", ".join(chose[:-1]) + f" and {chose[-1]}" if len(chose) > 1 else chose[0]
    return textwrap.fill(f"auto chose {chose} by validation on {where}. Best validation {setup.metric.name} from "
                         f"each starting depth: {depth_summary(setup, model)}.", report.WIDTH)


def _warn_if_one_class(model, dataset: Dataset) -> None:
    predicted = np.unique(model.predict(dataset.X)).tolist()
    if len(predicted) == 1:
        warn(f"the refined tree predicts {predicted[0]!r} for every row, as the majority class does"
             + ("; a smaller --lambda keeps more splits" if model.split_penalty_ > 0 else ""))


def _leaf_model(given: str, dataset: Dataset) -> str:
    if given == "linear" and dataset.task != "regression":
        raise CliError("--leaf-model linear fits a linear model of the columns in each leaf of a regression; "
                       "the leaves of a classification hold class shares")
    return given


def _class_weight(given: str | dict[str, float] | None, dataset: Dataset) -> str | dict[Any, float] | None:
    """--class-weight as the estimator takes it: "balanced", or the weights of the target's own labels, each
    named by its text as the file writes it."""
    if given is None:
        return None
    if dataset.task != "classification":
        raise CliError("--class-weight weighs classes: it needs a classification (--task classification)")
    if given == "balanced":
        return given
    labels = {str(label): label for label in np.unique(dataset.y)}
    unknown = [text for text in given if text not in labels]
    if unknown:
        raise CliError(f"--class-weight names {', '.join(map(repr, unknown))}, not among the classes of the target: "
                       f"{', '.join(labels)}")
    return {labels[text]: weight for text, weight in given.items()}


def class_weight_value(text: str) -> str | dict[str, float]:
    """argparse type of --class-weight: "balanced", or LABEL:WEIGHT pairs separated by commas."""
    if text == "balanced":
        return text
    weights: dict[str, float] = {}
    for pair in text.split(","):
        label, _, weight = pair.rpartition(":")
        try:
            value = float(weight)
        except ValueError:
            value = -1.0
        if not label or not np.isfinite(value) or value < 0:
            raise argparse.ArgumentTypeError(f"expected 'balanced' or LABEL:WEIGHT pairs separated by commas "
                                             f"(weights >= 0), got {text!r}")
        weights[label] = value
    return weights


def _criterion(given: str | None, task: str) -> str:
    if given is None:
        return DEFAULT_CRITERION[task]
    if given not in CRITERIA[task]:
        raise CliError(f"--criterion {given} does not suit {task}; use one of {', '.join(CRITERIA[task])}")
    return given


def _describe_input(args, dataset: Dataset, roles: Roles) -> str:
    categorical = dataset.categorical
    columns = len(dataset.X.columns)
    lines = [f"Data: {args.data}, {len(dataset.table.frame) + dataset.rows_without_target} rows, {columns} feature "
             f"columns ({columns - len(categorical)} numeric, {len(categorical)} categorical"
             + (f": {', '.join(categorical)})" if categorical else ")")]
    left_out = [f"{roles.id} (identifier)"] if roles.id else []
    left_out += list(roles.dropped) + [f"{name} (no values)" for name in dataset.left_out]
    if left_out:
        lines.append(f"Left out: {', '.join(left_out)}.")
    task_line = f"Task: {dataset.task} of {args.target!r} ({dataset.reason}; --task to change)"
    if dataset.task == "classification":
        task_line += f"; classes {', '.join(str(c) for c in np.unique(dataset.y))}"
    lines.append(task_line)
    if dataset.rows_without_target:
        lines.append(f"Dropped {dataset.rows_without_target} rows whose target is missing.")
    lines.append(f"Split: {100 * args.test_size:g}% of the rows held out for testing (seed {args.seed}).")
    return "\n".join(lines)


def _figure(path: str, setup: Setup, target: str, outcomes: list[Outcome]) -> bytes:
    from pombrel_cli.figure import SweepPanel, TreePanel, render_figure

    fitted, final = outcomes[0], outcomes[-1]
    trees = [TreePanel(f"fitted tree ({report.leaves_text(fitted.leaves)})", fitted.model),
             TreePanel(f"{final.label} ({report.leaves_text(final.leaves)})", final.model)]
    metric = setup.metric
    return render_figure(path, trees, [SweepPanel(f"{target}: {metric.name} against size", metric.name,
                                                  metric.higher_is_better, outcomes)],
                         title=f"Refining a {setup.task} tree for {target!r}")


def lambda_value(text: str) -> float | str:
    """argparse type of --lambda: a finite number >= 0, or "auto"."""
    if text == "auto":
        return text
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number >= 0 or 'auto', got {text!r}") from None
    if not np.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"expected a number >= 0 or 'auto', got {text!r}")
    return value
