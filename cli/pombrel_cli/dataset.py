"""From a table to what the TAO estimators fit: the feature columns, the target and the task.

The feature columns stay a DataFrame: the estimators one-hot encode its
columns of text themselves (and those named in --categorical), so Python
users and the command encode alike. What is checked here is what the user
can mend with an option: the columns the options name, categorical columns
with too many values, and targets that do not suit the task.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import pandas as pd

from pombrel_cli.errors import CliError, note, warn
from pombrel_cli.table import Table, drop_empty_columns

# A numeric target with at most this many distinct whole numbers is taken as
# class labels when the task is not given.
MAX_CLASSES_FOR_AUTO_TASK = 20
# Whole numbers taken so with more distinct values than this may as well be
# counts or amounts; the command then says how to ask for a regression.
FEW_CLASSES = 5


def column_names(text: str | None) -> list[str]:
    """The names of a comma-separated option, in order, without repeats."""
    return list(dict.fromkeys(name.strip() for name in (text or "").split(",") if name.strip()))


@dataclass(frozen=True)
class Roles:
    """What the options say of the columns: the target, an identifier, columns to leave out and
    numeric columns that hold category codes."""

    target: str
    id: str | None = None
    dropped: tuple[str, ...] = ()
    categorical: tuple[str, ...] = ()

    def check(self, table: Table) -> None:
        table.require([self.target], "given as --target")
        table.require([self.id] if self.id else [], "given as --id")
        table.require(list(self.dropped), "named in --drop")
        table.require(list(self.categorical), "named in --categorical")
        for option, names in (("--drop", self.dropped), ("--categorical", self.categorical),
                              ("--id", [self.id])):
            if self.target in names:
                raise CliError(f"{option} names the target {self.target!r}")
        if self.id in self.categorical:
            raise CliError(f"--categorical names the identifier column {self.id!r}")


@dataclass(frozen=True)
class Dataset:
    """The rows that have a target: their feature columns, targets and identifiers."""

    table: Table  # the rows kept, with every column of the file
    X: pd.DataFrame
    y: np.ndarray
    task: str  # "classification" or "regression"
    reason: str  # why the task, in a few words
    rows_without_target: int
    left_out: tuple[str, ...]  # columns that hold no value at all
    codes: tuple[str, ...] = ()  # numeric feature columns of category codes, named in --categorical

    @property
    def categorical(self) -> list[str]:
        """The feature columns the estimator one-hot encodes, in their order."""
        return [name for name in self.X.columns if name in self.codes or not is_numeric(self.X[name])]


def is_numeric(column: pd.Series) -> bool:
    return column.dtype.kind in "biuf"


def prepare(table: Table, roles: Roles, task: str | None, max_categories: int) -> Dataset:
    roles.check(table)
    table, left_out = drop_empty_columns(table, keep={roles.target})
    skipped = {roles.target, roles.id, *roles.dropped}
    features = [name for name in table.frame.columns if name not in skipped]
    if not features:
        raise CliError(f"{table.path} has no feature columns besides the target {roles.target!r}"
                       + (", the identifier and the columns left out" if skipped - {roles.target} else ""))
    target = table.frame[roles.target]
    present = target.notna().to_numpy()
    if not present.any():
        raise CliError(f"target column {roles.target!r} holds only missing cells")
    kept = Table(table.path, table.frame[present], table.sep)
    target = target[present]
    task, reason = (task, "as given") if task else _inferred_task(target)
    y = _labels(target) if task == "classification" else _regression_targets(kept, target)
    dataset = Dataset(kept, kept.frame[features], y, task, reason, int((~present).sum()), tuple(left_out),
                      tuple(name for name in features if name in roles.categorical))
    for name in dataset.categorical:
        _check_categories(kept, name, max_categories)
    return dataset


def _inferred_task(target: pd.Series) -> tuple[str, str]:
    if target.dtype.kind == "b":
        return "classification", "it holds true and false"
    if not is_numeric(target):
        return "classification", "it holds text"
    distinct = target.unique()
    count = len(distinct)
    if not np.all(distinct == np.round(distinct)):
        return "regression", f"it holds numbers with {count} distinct values, not all whole"
    if count > MAX_CLASSES_FOR_AUTO_TASK:
        return "regression", f"it holds numbers with {count} distinct values, more than {MAX_CLASSES_FOR_AUTO_TASK}"
    if count > FEW_CLASSES:
        warn(f"target {target.name!r} holds {count} distinct whole numbers, taken as {count} classes; "
             "if they are counts or amounts, pass --task regression")
    return "classification", f"it holds {count} distinct whole numbers, at most {MAX_CLASSES_FOR_AUTO_TASK}"


def class_values(target: pd.Series) -> np.ndarray:
    """Class labels as the estimator sorts them: whole numbers as integers, text as text."""
    if target.dtype.kind == "f" and np.all(target == np.round(target)):
        return target.to_numpy(dtype=np.int64)
    return target.to_numpy(dtype=None if is_numeric(target) else object)


def _labels(target: pd.Series) -> np.ndarray:
    if target.nunique() < 2:
        raise CliError(f"target column {target.name!r} holds a single class ({target.iloc[0]!r}); "
                       "there is nothing to learn")
    return class_values(target)


def _regression_targets(table: Table, target: pd.Series) -> np.ndarray:
    values = pd.to_numeric(target, errors="coerce")
    if values.isna().any():
        cell, where = table.first(str(target.name), values.isna())
        raise CliError(f"{where}: target {target.name!r} holds {cell!r}, but regression needs numbers")
    return values.to_numpy(dtype=np.float32)


def _check_categories(table: Table, name: str, max_categories: int) -> None:
    column = table.frame[name]
    count = column.nunique()
    stray = _stray_text(table, name)
    if count > max_categories:
        raise CliError(f"column {name!r} holds {count} distinct values, more than --max-categories {max_categories} "
                       "allows for a categorical column" + (f" ({stray})" if stray else "")
                       + "; leave it out with --drop (or --id for an identifier) or raise --max-categories")
    if stray:
        note(f"column {name!r} is read as categories: {stray}")


def _stray_text(table: Table, name: str) -> str | None:
    """Where a text column whose distinct values are mostly numbers has its first cell that is not a number."""
    column = table.frame[name]
    if is_numeric(column):
        return None
    distinct = pd.Series(column.dropna().unique())  # a column of categories has few
    text = distinct[pd.to_numeric(distinct, errors="coerce").isna()]
    if len(text) * 2 > len(distinct):
        return None
    cell, where = table.first(name, column.isin(text))
    return f"{where} holds {cell!r}, which is not a number"
