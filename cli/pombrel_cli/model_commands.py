"""``pombrel show`` and ``pombrel predict``: use a saved model."""

from __future__ import annotations

import argparse
from collections import defaultdict
from typing import TextIO

import numpy as np
import pandas as pd

import LumardTrees

from pombrel_cli import report
from pombrel_cli.dataset import is_numeric
from pombrel_cli.errors import CliError, note, one_line
from pombrel_cli.model_file import SavedModel, class_labels, load_model
from pombrel_cli.outputs import check_writable, write_bytes
from pombrel_cli.table import Table, read_table


def run_show(args: argparse.Namespace, out: TextIO) -> None:
    model = load_model(args.model)
    tree = model.tree
    summary = model.kind + (f" for {model.target!r}" if model.target else "")
    classes = class_labels(tree)
    if classes is not None:
        summary += f" (classes {', '.join(str(c) for c in classes)})"
    summary += f"; {len(model.encoding.columns)} input columns; {report.leaves_text(tree.n_leaves)}, depth {tree.depth}"
    if model.details:
        summary += f"; {model.details}"
    if model.encoding.named:
        categories = model.encoding.categorical_columns
        report.write(out, "Features: " + ", ".join(
            f"{name} (categories {', '.join(categories[name])})" if name in categories else name
            for name in model.encoding.input_names))
    if model.id:
        report.write(out, f"Identifier column: {model.id}")
    report.write(out, summary, LumardTrees.export_text(tree, max_depth=None, **model.export_names()).rstrip("\n"))


def run_predict(args: argparse.Namespace, out: TextIO) -> None:
    if args.output:
        check_writable(args.output, "--output")
    model = load_model(args.model)
    if args.proba and class_labels(model.tree) is None:
        raise CliError(f"--proba needs a classification model of one target; {args.model} holds a {model.kind}")
    table = read_table(args.data, args.sep)
    id_column = args.id or (model.id if model.id in table.frame.columns else None)
    if args.id:
        table.require([args.id], "given as --id")
    X = _encoded(model, table)
    columns = _predictions(model, X, args.proba)
    if id_column:
        columns = {id_column: table.frame[id_column].to_numpy(), **columns}
    text = pd.DataFrame(columns).to_csv(index=False, lineterminator="\n", float_format="%.9g")
    if args.output:
        write_bytes(args.output, text.encode("utf-8"), "the predictions")
        report.write(out, f"Wrote {len(X)} predictions to {args.output}")
    else:
        out.write(text)


def _encoded(model: SavedModel, table: Table) -> np.ndarray:
    """The table's rows as the model's tree reads them, with a note per column of unseen categories."""
    encoding = model.encoding
    if encoding.named:
        table.require(encoding.input_names, "a feature of the model")
    elif len(table.frame.columns) != len(encoding.columns):
        raise CliError(f"the model has no column names and expects {len(encoding.columns)} numeric columns; "
                       f"{table.path} has {len(table.frame.columns)}")
    frame = table.frame[encoding.input_names] if encoding.named else table.frame
    categories = encoding.categorical_columns
    for name, column in frame.items():
        if name not in categories and not is_numeric(column):
            numbers = pd.to_numeric(column, errors="coerce")
            cell, where = table.first(name, numbers.isna() & column.notna())
            raise CliError(f"{where}: column {name!r} holds {cell!r}, which is not a number; "
                           f"the model reads {name!r} as numbers")
    try:
        X = encoding.encode(frame)
    except ValueError as error:
        raise CliError(f"cannot read {table.path} as the model's input: {one_line(error)}") from None
    blocks = defaultdict(list)
    for position, (name, _) in encoding.one_hot().items():
        blocks[name].append(position)
    for name, positions in blocks.items():
        unseen = int(((X[:, positions].sum(axis=1) == 0) & frame[name].notna().to_numpy()).sum())
        if unseen:
            note(f"{unseen} cells of {name!r} hold categories the model has not seen; they count as missing")
    return X


def _predictions(model: SavedModel, X: np.ndarray, proba: bool) -> dict[str, np.ndarray]:
    """Output columns by name: the prediction, or with `proba` the probability of every class."""
    name = model.target or "prediction"
    if proba:
        shares = model.tree.predict_proba(X)
        return {f"P({name}={label})": shares[:, k] for k, label in enumerate(class_labels(model.tree))}
    predicted = np.asarray(model.tree.predict(X))
    if predicted.ndim == 1:
        return {name: predicted}
    return {f"{name}[{k}]": predicted[:, k] for k in range(predicted.shape[1])}
