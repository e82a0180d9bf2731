"""``pombrel refine``: fit a tree on a CSV file, refine it, report, save."""

from __future__ import annotations

import argparse
from typing import TextIO

import numpy as np

from pombrel_cli import report
from pombrel_cli.dataset import FeatureEncoding, TargetEncoding, encode_target, infer_task, read_csv
from pombrel_cli.errors import CliError
from pombrel_cli.experiment import (
    VALIDATION_SHARE,
    Outcome,
    TreeSetup,
    choose_lambda,
    lambda_text,
    run_refinements,
    split_rows,
)

DEFAULT_CRITERION = {"classification": "gini", "regression": "squared_error"}
CRITERIA = {"classification": ("gini", "entropy"), "regression": ("squared_error", "absolute_error")}


def run_refine(args: argparse.Namespace, out: TextIO) -> None:
    table = read_csv(args.data)
    table.index_of(args.target, "given as --target")
    categorical = _categorical_names(args.categorical, args.target)
    for name in sorted(categorical):
        table.index_of(name, "named in --categorical")
    task, reason = (args.task, "as given") if args.task else infer_task(table.cells(table.header.index(args.target)))
    criterion = _criterion(args.criterion, task)

    features = FeatureEncoding.fit(table, [h for h in table.header if h != args.target], categorical)
    if not features.columns:
        raise CliError(f"{args.data} has no columns besides the target {args.target!r}")
    X, _ = features.encode(table)
    y, present, target = encode_target(table, args.target, task)
    X = X[present]
    setup = TreeSetup(task, criterion, args.max_depth, features.categorical_groups(), args.pair_candidates)
    data = split_rows(X, y, args.test_size, args.seed, stratify=task == "classification")

    report.write(out, _describe_input(args, table, features, target, reason, int((~present).sum())))
    if args.lambda_ == "auto":
        lambdas = setup.auto_lambdas(data.y_train)
        chosen, scores = choose_lambda(setup, data, lambdas, args.runs, args.seed, n_jobs=args.jobs)
    else:
        lambdas, chosen, scores = [args.lambda_], args.lambda_, None
    outcomes = run_refinements(setup, data, lambdas, args.runs, n_jobs=args.jobs)
    if scores is not None:
        for outcome, score in zip(outcomes[1:], scores):
            outcome.validation = score
    scale = setup.target_scale(data.y_train) if task == "regression" else None
    report.write(out, "", report.heading(f"Refining a {task} tree for {args.target!r}"), report.lambda_line(setup, lambdas, scale),
                 "", report.outcome_table(setup, outcomes, chosen if scores is not None else None))
    if scores is not None:
        report.write(out, f"* lambda_ auto: chose {lambda_text(chosen)}, the best validation {setup.metric.name} on "
                          f"{VALIDATION_SHARE:.0%} of the training rows (ties go to the smaller tree).")
    report.write(out, report.NOTES)

    final = next(o for o in outcomes if o.lambda_ == chosen)
    if args.save:
        from pombrel_cli.model_file import save_model

        save_model(args.save, final.tree, features, target, chosen)
        report.write(out, f"Model saved to {args.save} (pombrel show {args.save}; pombrel predict {args.save} DATA)")
    if args.plot:
        _plot(args.plot, setup, outcomes, final, features, target)
        report.write(out, f"Figure written to {args.plot}")


def _categorical_names(text: str | None, target: str) -> set[str]:
    names = {name.strip() for name in (text or "").split(",") if name.strip()}
    if target in names:
        raise CliError(f"--categorical names the target {target!r}; list feature columns only")
    return names


def _criterion(given: str | None, task: str) -> str:
    if given is None:
        return DEFAULT_CRITERION[task]
    if given not in CRITERIA[task]:
        raise CliError(f"--criterion {given} does not suit {task}; use one of {', '.join(CRITERIA[task])}")
    return given


def _describe_input(args, table, features: FeatureEncoding, target: TargetEncoding, reason: str, dropped: int) -> str:
    categorical = [c for c in features.columns if c.categorical]
    one_hot = sum(len(c.categories) for c in categorical)
    lines = [f"Data: {args.data}, {len(table.rows)} rows, {len(features.columns)} feature columns "
             f"({len(features.columns) - len(categorical)} numeric, {len(categorical)} categorical"
             + (f" as {one_hot} one-hot columns)" if categorical else ")")]
    task_line = f"Task: {target.task} of {args.target!r} ({reason}; --task to change)"
    if target.classes is not None:
        task_line += f"; classes {', '.join(str(c) for c in target.classes)}"
    lines.append(task_line)
    if dropped:
        lines.append(f"Dropped {dropped} rows whose target is missing.")
    lines.append(f"Split: {100 * args.test_size:g}% of the rows held out for testing (seed {args.seed}).")
    return "\n".join(lines)


def _plot(path: str, setup: TreeSetup, outcomes: list[Outcome], final: Outcome, features: FeatureEncoding,
          target: TargetEncoding) -> None:
    from pombrel_cli.figure import SweepPanel, TreePanel, save_figure

    names = {"feature_names": features.feature_names(), "one_hot": features.one_hot_columns(),
             "class_names": target.classes}
    fitted = outcomes[0]
    trees = [
        TreePanel(f"fitted tree ({report.leaves_text(fitted.leaves)})", fitted.tree),
        TreePanel(f"after TAO with lambda_={lambda_text(final.lambda_)} ({report.leaves_text(final.leaves)})",
                  final.tree),
    ]
    metric = setup.metric
    save_figure(path, trees, [SweepPanel(f"{target.name}: {metric.name} against size", metric.name,
                                         metric.higher_is_better, outcomes)], names)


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
