"""``pombrel show`` and ``pombrel predict``: use a saved model."""

from __future__ import annotations

import argparse
import csv
import sys
from typing import Any, TextIO

import numpy as np

from pombrel_cli import report
from pombrel_cli.dataset import CsvTable, FeatureColumn, FeatureEncoding, read_csv
from pombrel_cli.errors import CliError
from pombrel_cli.model_file import SavedModel, load_model
from pombrel_cli.tree_view import shown_tree, text_lines, walk


def run_show(args: argparse.Namespace, out: TextIO) -> None:
    model = load_model(args.model)
    tree = model.tree
    description = tree.to_dict()
    summary = f"{description['type']}"
    if model.target is not None:
        summary += f" for {model.target.name!r}"
    naming = model.naming()
    if naming.class_labels is not None:
        summary += f" (classes {', '.join(str(c) for c in naming.class_labels)})"
    leaves = [s for s in walk(shown_tree(description["tree"], naming)) if not s.edges]
    summary += f"; {tree.n_features_in_} feature columns; {len(leaves)} leaves, depth {max(s.depth for s in leaves)}"
    if len(leaves) < tree.n_leaves:
        summary += f" ({tree.n_leaves - len(leaves)} leaves that refinement cut off are not shown)"
    if model.lambda_ is not None:
        summary += f"; refined with lambda_={model.lambda_:g}"
    if model.features is not None:
        report.write(out, "Features: " + ", ".join(_column_text(c) for c in model.features.columns))
    report.write(out, summary, text_lines(description["tree"], naming))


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
