"""``pombrel show`` and ``pombrel predict``: use a saved model."""

from __future__ import annotations

import argparse
import csv
import sys
from typing import Any, TextIO

import numpy as np

import LumardTrees

from pombrel_cli import report
from pombrel_cli.dataset import CsvTable, FeatureColumn, FeatureEncoding, read_csv
from pombrel_cli.errors import CliError
from pombrel_cli.experiment import reported_tree
from pombrel_cli.model_file import SavedModel, load_model


def run_show(args: argparse.Namespace, out: TextIO) -> None:
    model = load_model(args.model)
    tree = reported_tree(model.tree, model.lambda_)
    names = model.names()
    summary = type(tree).__name__
    if model.target is not None:
        summary += f" for {model.target.name!r}"
    classes = names["class_names"] if names["class_names"] is not None else _single_output_classes(tree)
    if classes is not None:
        summary += f" (classes {', '.join(str(c) for c in classes)})"
    summary += f"; {tree.n_features_in_} feature columns; {report.leaves_text(tree.n_leaves)}, depth {tree.depth}"
    if model.lambda_ is not None:
        summary += f"; refined with lambda_={model.lambda_:g}"
    if model.features is not None:
        report.write(out, "Features: " + ", ".join(_column_text(c) for c in model.features.columns))
    report.write(out, summary, LumardTrees.export_text(tree, max_depth=None, **names).rstrip("\n"))


def _single_output_classes(tree: Any) -> list[Any] | None:
    classes = getattr(tree, "classes_", None)
    return list(classes) if classes is not None and tree.n_outputs_ == 1 else None


def _column_text(column: FeatureColumn) -> str:
    if column.categories is None:
        return column.name
    return f"{column.name} (categories {', '.join(column.categories)})"


def run_predict(args: argparse.Namespace, out: TextIO) -> None:
    model = load_model(args.model)
    table = read_csv(args.data)
    features = model.features or _plain_columns(table, model.tree.n_features_in_)
    X, unseen = features.encode(table)
    for name, count in unseen.items():
        print(f"pombrel: note: {count} cells of {name!r} hold categories the model has not seen; "
              "they count as missing", file=sys.stderr)
    predictions = _predict(model, X)
    header = model.target.name if model.target is not None else "prediction"
    if args.output:
        try:
            with open(args.output, "w", newline="", encoding="utf-8") as handle:
                _write_predictions(handle, header, predictions)
        except OSError as error:
            raise CliError(f"cannot write {args.output}: {error.strerror or error}") from None
        report.write(out, f"Wrote {len(predictions)} predictions to {args.output}")
    else:
        _write_predictions(out, header, predictions)


def _plain_columns(table: CsvTable, n_features: int) -> FeatureEncoding:
    """A model saved without the command's section reads every column as a number, in order."""
    if len(table.header) != n_features:
        raise CliError(f"the model has no column names and expects {n_features} numeric columns; "
                       f"{table.path} has {len(table.header)}")
    return FeatureEncoding(tuple(FeatureColumn(name) for name in table.header))


def _predict(model: SavedModel, X: np.ndarray) -> list[Any]:
    predicted = np.asarray(model.tree.predict(X))
    classes = model.target.classes if model.target is not None else None
    if classes is not None and getattr(model.tree, "classes_", None) is None:
        return [classes[int(k)] for k in predicted]  # a tree that does not keep its own labels
    if predicted.dtype.kind == "f":
        return [f"{v:.9g}" for v in predicted.tolist()]
    return predicted.tolist()


def _write_predictions(stream: TextIO, header: str, predictions: list[Any]) -> None:
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow([header])
    writer.writerows([p] for p in predictions)
