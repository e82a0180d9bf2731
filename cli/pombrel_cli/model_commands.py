"""``pombrel show``, ``pombrel predict`` and ``pombrel export``: use a saved model."""

from __future__ import annotations

import argparse
from typing import TextIO

import numpy as np
import pandas as pd

from LumardTrees._export import UnshownNodeError

from pombrel_cli import report
from pombrel_cli.dataset import class_values, is_numeric
from pombrel_cli.errors import CliError, note, one_line
from pombrel_cli.model_file import SavedModel, class_labels, load_model, load_served
from pombrel_cli.modelling import majority_share, metric_of
from pombrel_cli.outputs import check_writable, write_bytes
from pombrel_cli.table import Table, read_table


def run_show(args: argparse.Namespace, out: TextIO) -> None:
    if args.html:
        check_writable(args.html, "--html")
        if args.node is not None:
            raise CliError("--node is for the text; the page of --html shows the whole tree, whose nodes open there")
    model = load_model(args.model, tree=args.tree)
    tree = model.tree
    text = None if args.html else _tree_text(model, args.max_depth, args.node)
    title = model.kind + (f" for {model.target!r}" if model.target else "")
    summary = title
    classes = class_labels(tree)
    if classes is not None:
        summary += f" (classes {', '.join(str(c) for c in classes)})"
    summary += f"; {len(model.encoding.columns)} input columns; {report.leaves_text(tree.n_leaves)}, depth {tree.depth}"
    if model.details:
        summary += f"; {model.details}"
    categories = model.encoding.categorical_columns
    report.write(out, ("Features: " if model.encoding.named else "Features (read by position): ") + ", ".join(
        f"{name} (categories {', '.join(categories[name])})" if name in categories else name
        for name in model.encoding.input_names))
    if model.id:
        report.write(out, f"Identifier column: {model.id}")
    if args.html:
        write_bytes(args.html, model.html(title).encode("utf-8"), "the view")
        report.write(out, summary, f"View written to {args.html} (open it in a browser)")
        return
    report.write(out, summary, text.rstrip("\n"))


def _tree_text(model: SavedModel, max_depth: int | None, node: int | None) -> str:
    try:
        return model.text(max_depth, node)
    except UnshownNodeError as error:
        raise CliError(f"--node {node}: not one of the {error.n_shown} nodes the tree shows; the truncated "
                       "branches of pombrel show --max-depth N name theirs") from None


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
    X = _encoded(model, table, id_column)
    columns = _predictions(model, X, args.proba)
    if id_column:
        columns = {id_column: table.frame[id_column].to_numpy(), **columns}
    text = pd.DataFrame(columns).to_csv(index=False, lineterminator="\n", float_format="%.9g")
    if args.output:
        write_bytes(args.output, text.encode("utf-8"), "the predictions")
        report.write(out, f"Wrote {len(X)} predictions to {args.output}")
    else:
        out.write(text)
        out.flush()
    _note_score(model, table, X)


def _model_columns(model: SavedModel, table: Table, id_column: str | None) -> pd.DataFrame:
    """The table's columns the model reads, in the model's order: by name, or, when the model has no
    column names (it was fitted on an array), every column but the identifier, by position."""
    encoding = model.encoding
    if encoding.named:
        table.require(encoding.input_names, "a feature of the model")
        return table.frame[encoding.input_names]
    frame = table.frame.drop(columns=[id_column] if id_column else [])
    if len(frame.columns) != len(encoding.columns):
        raise CliError(f"the model has no column names and reads {len(encoding.columns)} columns by position; "
                       f"{table.path} has {len(frame.columns)}" + (f" besides {id_column!r}" if id_column else ""))
    return frame


def _encoded(model: SavedModel, table: Table, id_column: str | None) -> np.ndarray:
    """The table's rows as the model's tree reads them, with a note per column of unseen categories."""
    encoding = model.encoding
    frame = _model_columns(model, table, id_column)
    for name, column in zip(frame.columns, encoding.columns):
        if column.categories is None and not is_numeric(frame[name]):
            numbers = pd.to_numeric(frame[name], errors="coerce")
            cell, where = table.first(name, numbers.isna() & frame[name].notna())
            raise CliError(f"{where}: column {name!r} holds {cell!r}, which is not a number; "
                           f"the model reads {name!r} as numbers")
    try:
        X = encoding.encode(frame)
    except ValueError as error:
        raise CliError(f"cannot read {table.path} as the model's input: {one_line(error)}") from None
    inputs = encoding.input_of()
    for k, (name, column) in enumerate(zip(frame.columns, encoding.columns)):
        if column.categories is not None:
            unseen = int(((X[:, inputs == k].sum(axis=1) == 0) & frame[name].notna().to_numpy()).sum())
            if unseen:
                note(f"{unseen} cells of {name!r} hold categories the model has not seen; they count as missing")
    return X


def _note_score(model: SavedModel, table: Table, X: np.ndarray) -> None:
    """The model's score on the rows whose target the table holds, when it holds the model's target column.

    Class labels are compared by their text, as categories are matched, so
    that a file's "1" is the class 1 and a cell of another type is one more
    wrong prediction, not a fault.
    """
    if model.target not in table.frame.columns or model.tree.n_outputs_ != 1:
        return
    classes = class_labels(model.tree)
    target = table.frame[model.target]
    truth = target if classes is not None else pd.to_numeric(target, errors="coerce")
    rows = truth.notna().to_numpy()
    if not rows.any():
        return
    predicted = np.asarray(model.tree.predict(X[rows]))
    metric = metric_of("classification" if classes is not None else "regression", model.tree.criterion)
    if classes is not None:
        truth, predicted = class_values(truth[rows]).astype(str), predicted.astype(str)
    else:
        truth = truth[rows].to_numpy(dtype=np.float64)
    score = f"{metric.name} on the {rows.sum()} rows of {table.path} that hold {model.target!r}: " \
            + report.score_text(metric.of_predictions(truth, predicted))
    if classes is not None:
        score += f" (the most common class alone: {report.score_text(majority_share(truth))})"
    note(score)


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


def run_export(args: argparse.Namespace, out: TextIO) -> None:
    """The model as a SQL query on standard output, or as an ONNX file."""
    from LumardTrees._sql_export import sql_of

    if args.onnx:
        check_writable(args.onnx, "--onnx")
    served, id_column = load_served(args.model)
    try:
        if args.sql is not None:
            out.write(sql_of(served, args.sql, args.key or id_column, args.proba))
            out.flush()
            return
        from LumardTrees._onnx_export import onnx_of

        try:
            graph = onnx_of(served)
        except ImportError:
            raise CliError("--onnx needs the onnx package: pip install 'pombrel[deploy]'") from None
    except ValueError as error:
        raise CliError(one_line(error)) from None
    write_bytes(args.onnx, graph.SerializeToString(), "the ONNX model")
    names = served.encoding.feature_names()
    report.write(out, f"Wrote {args.onnx}: input X, float32 of {len(names)} columns ({', '.join(names)})")
