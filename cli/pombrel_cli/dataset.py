"""CSV files in, float32 feature matrices and encoded targets out.

Only the standard ``csv`` module and NumPy are used. A cell is missing when
it is empty or one of the usual spellings in ``MISSING_CELLS``; a missing
numeric cell becomes NaN (the trees route missing values on their own), a
missing category becomes all zeros in its one-hot group.
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from pombrel_cli.errors import CliError

# Compared after stripping and lower-casing the cell.
MISSING_CELLS = frozenset({"", "na", "n/a", "nan", "null", "?"})

# A numeric target with at most this many distinct whole numbers is taken as
# class labels when the task is not given.
MAX_CLASSES_FOR_AUTO_TASK = 20


def is_missing(cell: str) -> bool:
    return cell.lower() in MISSING_CELLS


def as_number(cell: str) -> float | None:
    """The cell's value, NaN for a missing cell, None when it is not a number."""
    if is_missing(cell):
        return math.nan
    try:
        return float(cell)
    except ValueError:
        return None


@dataclass(frozen=True)
class CsvTable:
    """A CSV file with a header row; every row holds one stripped cell per column."""

    path: str
    header: list[str]
    rows: list[list[str]]
    lines: list[int]  # the file line each row ended on, for messages

    def index_of(self, name: str, role: str) -> int:
        try:
            return self.header.index(name)
        except ValueError:
            known = ", ".join(repr(h) for h in self.header)
            raise CliError(f"{self.path} has no column {name!r} ({role}); its columns are {known}") from None

    def cells(self, column: int) -> list[str]:
        return [row[column] for row in self.rows]


def read_csv(path: str) -> CsvTable:
    try:
        with open(path, newline="", encoding="utf-8-sig") as handle:
            return _parse(path, handle)
    except FileNotFoundError:
        raise CliError(f"cannot read {path}: no such file") from None
    except IsADirectoryError:
        raise CliError(f"cannot read {path}: it is a directory") from None
    except UnicodeDecodeError:
        raise CliError(f"cannot read {path}: it is not a UTF-8 text file") from None
    except OSError as error:
        raise CliError(f"cannot read {path}: {error.strerror or error}") from None


def _parse(path: str, handle) -> CsvTable:
    reader = csv.reader(handle)
    header: list[str] | None = None
    rows: list[list[str]] = []
    lines: list[int] = []
    try:
        for record in reader:
            if not record or all(not cell.strip() for cell in record):
                continue  # blank lines carry no row
            cells = [cell.strip() for cell in record]
            if header is None:
                header = _checked_header(path, cells)
                continue
            if len(cells) != len(header):
                raise CliError(
                    f"{path}, line {reader.line_num}: {len(cells)} cells, but the header has {len(header)} columns"
                )
            rows.append(cells)
            lines.append(reader.line_num)
    except csv.Error as error:
        raise CliError(f"{path}, line {reader.line_num}: {error}") from None
    if header is None:
        raise CliError(f"{path} is empty: expected a header row of column names")
    if not rows:
        raise CliError(f"{path} has a header row but no data rows")
    return CsvTable(path, header, rows, lines)


def _checked_header(path: str, names: list[str]) -> list[str]:
    for position, name in enumerate(names, start=1):
        if not name:
            raise CliError(f"{path}: column {position} has no name in the header row")
    seen: set[str] = set()
    for name in names:
        if name in seen:
            raise CliError(f"{path}: the header names column {name!r} twice")
        seen.add(name)
    return names


@dataclass(frozen=True)
class FeatureColumn:
    """One input column: numeric, or categorical with its one-hot categories in column order."""

    name: str
    categories: tuple[str, ...] | None = None

    @property
    def categorical(self) -> bool:
        return self.categories is not None

    def output_names(self) -> list[str]:
        if self.categories is None:
            return [self.name]
        return [f"{self.name}={category}" for category in self.categories]


@dataclass(frozen=True)
class FeatureEncoding:
    """How the input columns become the columns of X (one-hot groups in place)."""

    columns: tuple[FeatureColumn, ...]

    @classmethod
    def fit(cls, table: CsvTable, names: list[str], categorical: set[str]) -> FeatureEncoding:
        columns = []
        for name in names:
            if name in categorical:
                cells = table.cells(table.index_of(name, "named in --categorical"))
                categories = sorted({cell for cell in cells if not is_missing(cell)})
                if not categories:
                    raise CliError(f"categorical column {name!r} holds no values, only missing cells")
                columns.append(FeatureColumn(name, tuple(categories)))
            else:
                columns.append(FeatureColumn(name))
        return cls(tuple(columns))

    def feature_names(self) -> list[str]:
        return [name for column in self.columns for name in column.output_names()]

    def categorical_groups(self) -> list[list[int]]:
        groups, start = [], 0
        for column in self.columns:
            width = len(column.output_names())
            if column.categorical:
                groups.append(list(range(start, start + width)))
            start += width
        return groups

    def one_hot_columns(self) -> dict[int, tuple[str, str]]:
        """X column -> (input column, category) for every one-hot column."""
        found, start = {}, 0
        for column in self.columns:
            for offset, category in enumerate(column.categories or ()):
                found[start + offset] = (column.name, category)
            start += len(column.output_names())
        return found

    def encode(self, table: CsvTable) -> tuple[np.ndarray, dict[str, int]]:
        """X as float32 (rows of the table by columns of the encoding) and, per
        categorical column, the number of cells whose category was not known."""
        parts, unseen = [], {}
        for column in self.columns:
            position = table.index_of(column.name, "a feature of the model")
            if column.categorical:
                block, unknown = _one_hot(table.cells(position), column.categories)
                if unknown:
                    unseen[column.name] = unknown
                parts.append(block)
            else:
                parts.append(_numeric_column(table, position)[:, None])
        X = np.hstack(parts) if parts else np.zeros((len(table.rows), 0))
        return np.ascontiguousarray(X, dtype=np.float32), unseen

    def to_json(self) -> list[dict[str, Any]]:
        return [
            {"name": c.name, "kind": "categorical", "categories": list(c.categories)}
            if c.categorical
            else {"name": c.name, "kind": "numeric"}
            for c in self.columns
        ]

    @classmethod
    def from_json(cls, entries: list[dict[str, Any]]) -> FeatureEncoding:
        return cls(
            tuple(
                FeatureColumn(str(e["name"]), tuple(str(c) for c in e["categories"]) if e["kind"] == "categorical" else None)
                for e in entries
            )
        )


def _numeric_column(table: CsvTable, position: int) -> np.ndarray:
    values = np.empty(len(table.rows), dtype=np.float64)
    for i, row in enumerate(table.rows):
        value = as_number(row[position])
        if value is None:
            raise CliError(
                f"{table.path}, line {table.lines[i]}: column {table.header[position]!r} holds {row[position]!r}, "
                "which is not a number (name the column in --categorical if it holds categories)"
            )
        values[i] = value
    return values


def _one_hot(cells: list[str], categories: tuple[str, ...]) -> tuple[np.ndarray, int]:
    position = {category: k for k, category in enumerate(categories)}
    block = np.zeros((len(cells), len(categories)), dtype=np.float32)
    unknown = 0
    for i, cell in enumerate(cells):
        if is_missing(cell):
            continue
        k = position.get(cell)
        if k is None:
            unknown += 1
        else:
            block[i, k] = 1.0
    return block, unknown


@dataclass(frozen=True)
class TargetEncoding:
    """The target column, the task, and for classification the original label of each class number."""

    name: str
    task: str  # "classification" or "regression"
    classes: list[Any] | None = None  # None: the labels already are 0..K-1 (or the task is regression)

    def to_json(self) -> dict[str, Any]:
        return {"name": self.name, "task": self.task, "classes": self.classes}

    @classmethod
    def from_json(cls, entry: dict[str, Any]) -> TargetEncoding:
        return cls(str(entry["name"]), str(entry["task"]), entry.get("classes"))


def infer_task(cells: list[str]) -> tuple[str, str]:
    """The task a target column suggests, and the reason in a few words."""
    values = [as_number(cell) for cell in cells if not is_missing(cell)]
    if any(value is None for value in values):
        return "classification", "it holds text"
    distinct = set(values)
    if all(math.isfinite(v) and v == int(v) for v in distinct) and len(distinct) <= MAX_CLASSES_FOR_AUTO_TASK:
        return "classification", f"it holds {len(distinct)} distinct whole numbers"
    return "regression", f"it holds numbers with {len(distinct)} distinct values"


def encode_target(table: CsvTable, name: str, task: str) -> tuple[np.ndarray, np.ndarray, TargetEncoding]:
    """Targets of the rows that have one, the mask of those rows, and the encoding.

    Classification targets become class numbers 0..K-1 (labels sorted, as numbers
    when every label is a whole number); regression targets become float32.
    """
    position = table.index_of(name, "given as --target")
    cells = table.cells(position)
    present = np.array([not is_missing(cell) for cell in cells], dtype=bool)
    if not present.any():
        raise CliError(f"target column {name!r} holds only missing cells")
    kept = [cell for cell, keep in zip(cells, present) if keep]
    lines = [line for line, keep in zip(table.lines, present) if keep]
    if task == "regression":
        return _regression_targets(table.path, name, kept, lines), present, TargetEncoding(name, task)
    labels = _labels(kept)
    classes = sorted(set(labels))
    if len(classes) < 2:
        raise CliError(f"target column {name!r} holds a single class ({classes[0]!r}); there is nothing to learn")
    number = {label: k for k, label in enumerate(classes)}
    y = np.array([number[label] for label in labels], dtype=np.int64)
    encoded = None if classes == list(range(len(classes))) else classes
    return y, present, TargetEncoding(name, task, encoded)


def _regression_targets(path: str, name: str, cells: list[str], lines: list[int]) -> np.ndarray:
    y = np.empty(len(cells), dtype=np.float32)
    for i, cell in enumerate(cells):
        value = as_number(cell)
        if value is None or not math.isfinite(value):
            raise CliError(f"{path}, line {lines[i]}: target {name!r} holds {cell!r}, but regression needs a finite number")
        y[i] = value
    return y


def _labels(cells: list[str]) -> list[Any]:
    numbers = [as_number(cell) for cell in cells]
    if all(v is not None and math.isfinite(v) and v == int(v) for v in numbers):
        return [int(v) for v in numbers]
    return cells
