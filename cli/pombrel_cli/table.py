"""Data files in, pandas DataFrames out: CSV files (delimiter sniffed, or given) and Parquet files.

pandas reads both. A CSV cell is missing when it is empty or one of the
spellings in ``MISSING_CELLS`` (in any letter case); numeric columns become
float or int columns with NaN for missing cells, any other column a column of
text, which the TAO estimators one-hot encode. The checks here are those that
need the file: a sound header, rows as long as it, no infinite cells, and
columns that hold at least one value.
"""

from __future__ import annotations

import csv
import itertools
import re
from collections import Counter
from dataclasses import dataclass
from typing import Any

import numpy as np
import pandas as pd

from pombrel_cli.errors import CliError, note, one_line

MISSING_CELLS = ("", "na", "n/a", "nan", "null", "?")
# Delimiters the sniffer chooses among; --sep may give any other.
DELIMITERS = ",;\t|"
SNIFFED_LINES = 20
PARQUET_MAGIC = b"PAR1"
PARQUET_EXTRA = "reading Parquet files needs pyarrow: pip install 'pombrel[parquet]'"


def _spellings(word: str) -> set[str]:
    return {"".join(letters) for letters in itertools.product(*({c.lower(), c.upper()} for c in word))}


# pandas compares missing-value spellings as they are written.
NA_VALUES = sorted(set().union(*(_spellings(word) for word in MISSING_CELLS)))


@dataclass(frozen=True)
class Table:
    """A data file read into ``frame``; the frame's index labels are the rows' positions in the file.

    ``sep`` is the CSV delimiter, None for a Parquet file.
    """

    path: str
    frame: pd.DataFrame
    sep: str | None

    def where(self, row: Any) -> str:
        """The file and line (CSV) or row (Parquet) of the row with index label `row`, for messages."""
        if self.sep is None:
            return f"{self.path}, row {int(row) + 1}"
        return f"{self.path}, line {_file_line(self.path, self.sep, int(row))}"

    def require(self, names: list[str], role: str) -> None:
        """A one-line error naming the first of `names` the file lacks, and what it was wanted for."""
        for name in names:
            if name not in self.frame.columns:
                known = ", ".join(repr(str(c)) for c in self.frame.columns)
                raise CliError(f"{self.path} has no column {name!r} ({role}); its columns are {known}"
                               + self._delimiter_hint())

    def _delimiter_hint(self) -> str:
        if self.sep is None or len(self.frame.columns) != 1:
            return ""
        found = [d for d in DELIMITERS if d != self.sep and d in str(self.frame.columns[0])]
        return f" (is it separated by {found[0]!r}? pass --sep {found[0]!r})" if found else ""

    def first(self, name: str, mask: Any) -> tuple[Any, str]:
        """The first cell of column `name` where `mask` holds, and where it is."""
        row = self.frame.index[np.flatnonzero(np.asarray(mask))[0]]
        return self.frame.at[row, name], self.where(row)


def read_table(path: str, sep: str | None = None) -> Table:
    """The CSV or Parquet file `path` (Parquet when it starts as Parquet files do)."""
    try:
        with open(path, "rb") as handle:
            parquet = handle.read(len(PARQUET_MAGIC)) == PARQUET_MAGIC
        table = _read_parquet(path) if parquet else _read_csv(path, sep)
    except FileNotFoundError:
        raise CliError(f"cannot read {path}: no such file") from None
    except IsADirectoryError:
        raise CliError(f"cannot read {path}: it is a directory") from None
    except UnicodeDecodeError:
        raise CliError(f"cannot read {path}: it is not a UTF-8 text file") from None
    except OSError as error:
        raise CliError(f"cannot read {path}: {error.strerror or error}") from None
    if table.frame.empty:
        raise CliError(f"{path} has a header row but no data rows")
    _check_values(table)
    return table


def _read_parquet(path: str) -> Table:
    try:
        import pyarrow  # noqa: F401  (pandas needs it for Parquet)
    except ImportError:
        raise CliError(PARQUET_EXTRA) from None
    try:
        frame = pd.read_parquet(path)
    except (OSError, ValueError) as error:
        raise CliError(f"cannot read {path} as a Parquet file: {one_line(error)}") from None
    frame.columns = [str(c) for c in frame.columns]
    _check_header(path, list(frame.columns))
    return Table(path, frame.reset_index(drop=True), None)


def _read_csv(path: str, sep: str | None) -> Table:
    with open(path, newline="", encoding="utf-8-sig") as handle:
        sample = "".join(itertools.islice(handle, SNIFFED_LINES))
    if not sample.strip():
        raise CliError(f"{path} is empty: expected a header row of column names")
    sep = sep or _sniffed(sample)
    header = next(row for row in csv.reader(sample.splitlines(), delimiter=sep) if row)
    _check_header(path, [name.strip() for name in header])
    try:
        frame = pd.read_csv(path, sep=sep, engine="c", encoding="utf-8-sig", skipinitialspace=True,
                            keep_default_na=False, na_values=NA_VALUES, low_memory=False)
    except pd.errors.ParserError as error:
        raise CliError(_parser_message(path, error)) from None
    frame.columns = [str(c).strip() for c in frame.columns]
    table = Table(path, frame, sep)
    if len(frame.columns) > 1 and frame.iloc[:, -1].isna().any():
        _check_row_lengths(table)  # pandas fills short rows with missing cells
    return table


def _sniffed(sample: str) -> str:
    try:
        return csv.Sniffer().sniff(sample, delimiters=DELIMITERS).delimiter
    except csv.Error:  # one column, or no delimiter stands out
        return ","


def _check_header(path: str, names: list[str]) -> None:
    for position, name in enumerate(names, start=1):
        if not name:
            raise CliError(f"{path}: column {position} has no name in the header row")
    repeated = [name for name, count in Counter(names).items() if count > 1]
    if repeated:
        raise CliError(f"{path}: the header names column {repeated[0]!r} twice")


def _parser_message(path: str, error: Exception) -> str:
    found = re.search(r"Expected (\d+) fields in line (\d+), saw (\d+)", str(error))
    if found:
        expected, line, seen = found.groups()
        return f"{path}, line {line}: {seen} cells, but the header has {expected} columns"
    return f"cannot read {path}: {one_line(error)}"


def _records(path: str, sep: str):
    """(file line, cell count) of every non-blank record after the header, as pandas counts rows."""
    with open(path, newline="", encoding="utf-8-sig") as handle:
        reader = csv.reader(handle, delimiter=sep)
        rows = (row for row in reader if row)
        next(rows, None)
        for row in rows:
            yield reader.line_num, len(row)


def _file_line(path: str, sep: str, row: int) -> int:
    return next(itertools.islice(_records(path, sep), row, None))[0]


def _check_row_lengths(table: Table) -> None:
    width = len(table.frame.columns)
    for line, cells in _records(table.path, table.sep):
        if cells < width:
            raise CliError(f"{table.path}, line {line}: {cells} cells, but the header has {width} columns")


def _check_values(table: Table) -> None:
    for name, column in table.frame.items():
        if column.dtype.kind == "f":
            infinite = np.isinf(column.to_numpy())
            if infinite.any():
                value, where = table.first(name, infinite)
                raise CliError(f"{where}: column {name!r} holds {value}; infinite values are not allowed "
                               "(leave the cell empty if the value is missing)")
        elif column.dtype.kind in "mM":
            raise CliError(f"{table.path}: column {name!r} holds dates or times, which pombrel does not read; "
                           "convert it to numbers or leave it out with --drop")


def drop_empty_columns(table: Table, keep: set[str]) -> tuple[Table, list[str]]:
    """The table without its columns that hold no value at all (but those in `keep`), and their names."""
    empty = [name for name, column in table.frame.items() if name not in keep and column.isna().all()]
    for name in empty:
        note(f"column {name!r} holds no value at all; it is left out")
    return Table(table.path, table.frame.drop(columns=empty), table.sep), empty
