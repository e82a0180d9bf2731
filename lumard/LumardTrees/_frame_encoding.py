"""How the input columns of a model (a DataFrame's columns, or an array's) become the float32 columns a tree reads.

Numeric columns pass through as float32; a categorical column becomes one
indicator column per category, in place, and those columns form one
categorical group of the tree. A column is categorical when a DataFrame holds
it as pandas ``category``, string or object dtype, or when it is named in
``categorical_features`` as a column of numeric codes. Categories are matched
by their text (``str`` of the value, whole numbers without a decimal point),
so an encoding read back from JSON matches as the fitted one does. A missing
value or a category not seen in fit routes as all zeros: in no category.
Columns of dates or durations are refused: give them as numbers (days since
a date, the year, the month) that rules read as such.

``categorical_features`` may also list groups (lists) of input columns that
already are the indicator columns of one categorical input; they stay as
they are and form a group of their own.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, replace
from numbers import Integral
from typing import Any

import numpy as np

from LumardTrees._naming import ONE_HOT_SEPARATOR

DEFAULT_MAX_CATEGORIES = 100


@dataclass(frozen=True)
class InputColumn:
    """One input column: numeric, or categorical with its categories in the order of their indicator columns."""

    name: str
    categories: tuple[str, ...] | None = None

    @property
    def width(self) -> int:
        return 1 if self.categories is None else len(self.categories)


def position_name(k: int) -> str:
    """The name of input column k of a model fitted on an array."""
    return f"x[{k}]"


def is_frame(X: Any) -> bool:
    return hasattr(X, "columns") and hasattr(X, "dtypes") and hasattr(X, "iloc")


def _category_text(value: Any) -> str:
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and math.isfinite(value) and value == int(value):
        return str(int(value))
    return str(value)


def _distinct(values: Any) -> tuple[np.ndarray, list[str], list[Any]]:
    """Per row the index of its value among the distinct values (-1 when missing), their texts and the values."""
    import pandas as pd

    codes, uniques = pd.factorize(pd.Series(values, copy=False), use_na_sentinel=True)
    uniques = list(uniques)
    return codes, [_category_text(u) for u in uniques], uniques


def _fitted_categories(name: str, values: Any, max_categories: int) -> tuple[str, ...]:
    """The categories of one column: numbers in increasing order, a pandas category column in its own order,
    other values by their text."""
    import pandas as pd

    _, texts, uniques = _distinct(values)
    dtype = getattr(values, "dtype", None)
    if isinstance(dtype, pd.CategoricalDtype):
        rank = {category: k for k, category in enumerate(dtype.categories)}
        order = sorted(range(len(uniques)), key=lambda k: rank[uniques[k]])
    elif dtype is not None and dtype.kind in "biuf":
        order = sorted(range(len(uniques)), key=lambda k: uniques[k])
    else:
        order = sorted(range(len(uniques)), key=lambda k: texts[k])
    categories = tuple(dict.fromkeys(texts[k] for k in order))
    if not categories:
        raise ValueError(f"categorical column {name!r} holds no values, only missing ones")
    if len(categories) > max_categories:
        raise ValueError(
            f"categorical column {name!r} has {len(categories)} distinct values, more than max_categories="
            f"{max_categories}; encode it yourself or raise max_categories"
        )
    return categories


def _one_hot(values: Any, categories: tuple[str, ...]) -> np.ndarray:
    codes, texts, _ = _distinct(values)
    position = {category: k for k, category in enumerate(categories)}
    of_distinct = np.array([position.get(text, -1) for text in texts] + [-1], dtype=np.int64)
    positions = of_distinct[codes]  # code -1 (missing) picks the trailing -1
    block = np.zeros((len(positions), len(categories)), dtype=np.float32)
    rows = np.flatnonzero(positions >= 0)
    block[rows, positions[rows]] = 1.0
    return block


def _refuse_dates(X: Any) -> None:
    """ValueError naming the first DataFrame column of dates or durations: as float32 nanoseconds their rules
    would read as numbers no one recognises, and a day is lost to float32's rounding."""
    import pandas as pd

    if not is_frame(X):
        return
    for name, dtype in zip(X.columns, X.dtypes):
        if pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype):
            raise ValueError(
                f"column {str(name)!r} holds dates or durations ({dtype}), which the trees do not read; give them as "
                f"numbers that rules can show, e.g. days since a date (frame[{str(name)!r}] - "
                "pd.Timestamp('2000-01-01')).dt.days, or the year and month as columns of their own")


def _automatic(X: Any) -> set[int]:
    """Positions of the DataFrame columns that are categorical by their dtype."""
    import pandas as pd

    if not is_frame(X):
        return set()
    found = set()
    for k, dtype in enumerate(X.dtypes):
        if isinstance(dtype, pd.CategoricalDtype) or pd.api.types.is_object_dtype(dtype) or \
                pd.api.types.is_string_dtype(dtype):
            found.add(k)
    return found


class _ColumnResolver:
    """Turns the entries of ``categorical_features`` into input column positions."""

    def __init__(self, names: list[str] | None, n_columns: int):
        self._names, self._n_columns = names, n_columns

    def position(self, entry: Any) -> int:
        if isinstance(entry, str):
            if self._names is None or entry not in self._names:
                raise ValueError(f"categorical_features: {entry!r} is not a column name of X")
            return self._names.index(entry)
        if isinstance(entry, bool) or not isinstance(entry, Integral) or not 0 <= entry < self._n_columns:
            raise ValueError(f"categorical_features: {entry!r} is not a column of X (a name, or an index below "
                             f"{self._n_columns})")
        return int(entry)


def _requested(categorical_features: Any, resolver: _ColumnResolver) -> tuple[set[int], list[list[int]]]:
    """Code columns to encode, and groups of input columns that already are indicators."""
    if categorical_features is None:
        return set(), []
    codes: set[int] = set()
    groups: list[list[int]] = []
    seen: set[int] = set()
    for entry in categorical_features:
        members = [resolver.position(e) for e in entry] if np.ndim(entry) > 0 else None
        if members is not None and not members:
            raise ValueError("categorical_features: every group must hold at least one column")
        for position in members if members is not None else [resolver.position(entry)]:
            if position in seen:
                raise ValueError(f"categorical_features: column {position} is named more than once")
            seen.add(position)
        if members is None:
            codes.add(resolver.position(entry))
        else:
            groups.append(members)
    return codes, groups


@dataclass(frozen=True)
class FrameEncoding:
    """The input columns of a model and how ``encode`` turns them into the columns of X.

    ``named`` tells whether the columns came from a DataFrame with string
    column names; a named encoding reads a frame's columns by name, any other
    by position. ``groups`` holds the indicator groups given in
    ``categorical_features``, as input column positions.
    """

    columns: tuple[InputColumn, ...]
    named: bool
    groups: tuple[tuple[int, ...], ...] = ()

    @classmethod
    def fit(cls, X: Any, categorical_features: Any = None,
            max_categories: int = DEFAULT_MAX_CATEGORIES) -> FrameEncoding:
        """The encoding of X (a DataFrame or a 2-D array of numbers)."""
        frame = is_frame(X)
        labels = [str(c) for c in X.columns] if frame else None
        named = frame and all(isinstance(c, str) for c in X.columns)
        n_columns = len(labels) if frame else np.shape(X)[1]
        codes, groups = _requested(categorical_features, _ColumnResolver(labels if named else None, n_columns))
        in_groups = {c for group in groups for c in group}
        _refuse_dates(X)
        automatic = _automatic(X)
        if automatic & in_groups:
            column = labels[min(automatic & in_groups)]
            raise ValueError(f"categorical_features: column {column!r} holds categories, not indicator values")
        columns = []
        for k in range(n_columns):
            name = labels[k] if frame else position_name(k)
            if k in codes or k in automatic:
                columns.append(InputColumn(name, _fitted_categories(name, _column(X, k), max_categories)))
            else:
                columns.append(InputColumn(name))
        return cls(tuple(columns), named, tuple(tuple(g) for g in groups))

    @classmethod
    def numeric(cls, names: list[str] | None, n_columns: int) -> FrameEncoding:
        """The encoding of ``n_columns`` numeric columns, called ``names`` (read by name) or, when None, by their
        position."""
        if names is None:
            return cls(tuple(InputColumn(position_name(k)) for k in range(n_columns)), named=False)
        return cls(tuple(InputColumn(str(name)) for name in names), named=True)

    @property
    def identity(self) -> bool:
        """Whether X's columns are the input columns as they are (nothing to one-hot encode)."""
        return all(c.categories is None for c in self.columns)

    @property
    def input_names(self) -> list[str]:
        return [c.name for c in self.columns]

    @property
    def categorical_columns(self) -> dict[str, list[str]]:
        """Every one-hot encoded input column with its categories, in column order."""
        return {c.name: list(c.categories) for c in self.columns if c.categories is not None}

    def _starts(self) -> list[int]:
        return np.concatenate([[0], np.cumsum([c.width for c in self.columns])]).astype(int).tolist()

    def tree_groups(self) -> list[list[int]]:
        """The categorical groups of the tree's X: every one-hot block and every given group, in X's columns."""
        starts = self._starts()
        blocks = [list(range(starts[k], starts[k + 1])) for k, c in enumerate(self.columns) if c.categories]
        return blocks + [[starts[k] for k in group] for group in self.groups]

    def input_of(self) -> np.ndarray:
        """For every column of the tree's X, the input column it comes from."""
        return np.repeat(np.arange(len(self.columns)), [c.width for c in self.columns])

    def feature_names(self) -> list[str]:
        """Names of the tree's X columns: the input's name, or ``name=category`` for an indicator column."""
        return [f"{c.name}{ONE_HOT_SEPARATOR}{category}" if c.categories is not None else c.name
                for c in self.columns for category in (c.categories or (None,))]

    def one_hot(self) -> dict[int, tuple[str, str]]:
        """X column -> (input column, category) for every indicator column this encoding makes."""
        found = {}
        for c, start in zip(self.columns, self._starts()):
            for offset, category in enumerate(c.categories or ()):
                found[start + offset] = (c.name, category)
        return found

    def encode(self, X: Any) -> Any:
        """The float32 X the tree reads: a C-contiguous array with the one-hot blocks in place.

        A DataFrame is read by column name when the encoding is named (other
        columns are ignored), else by position; an array by position. An
        array of an identity encoding comes back as it is, for the tree to
        check. Raises ValueError naming missing or non-numeric columns.
        """
        if self.identity and not is_frame(X):
            return X
        frame = is_frame(X)
        if frame and self.named:
            missing = [name for name in self.input_names if name not in X.columns]
            if missing:
                raise ValueError(f"X lacks the columns {missing} the model was fitted on")
            X = X[self.input_names]
        _refuse_dates(X)
        width = X.shape[1]
        if width != len(self.columns):
            raise ValueError(f"X has {width} columns; the model was fitted on {len(self.columns)}")
        parts = [self._encoded_column(X, k, c) for k, c in enumerate(self.columns)]
        return np.ascontiguousarray(np.hstack(parts) if parts else np.zeros((len(X), 0)), dtype=np.float32)

    def _encoded_column(self, X: Any, k: int, column: InputColumn) -> np.ndarray:
        values = _column(X, k)
        if column.categories is not None:
            return _one_hot(values, column.categories)
        try:
            numbers = values.to_numpy(dtype=np.float32, na_value=np.nan) if hasattr(values, "to_numpy") else \
                np.asarray(values, dtype=np.float32)
        except (TypeError, ValueError):
            raise ValueError(f"column {column.name!r} holds values that are not numbers; a column of categories "
                             "must be of category, string or object dtype, or named in categorical_features") from None
        return numbers.reshape(-1, 1)

    def renamed(self, names: Any) -> FrameEncoding:
        """The same encoding with the input columns called ``names``."""
        names = [str(name) for name in names]
        if len(names) != len(self.columns):
            raise ValueError(f"feature_names: expected {len(self.columns)} names of input columns; got {len(names)}")
        return replace(self, columns=tuple(replace(c, name=name) for c, name in zip(self.columns, names)))

    def to_dict(self) -> dict[str, Any]:
        """Plain JSON data that ``from_dict`` reads back."""
        return {
            "named": self.named,
            "columns": [{"name": c.name, "categories": None if c.categories is None else list(c.categories)}
                        for c in self.columns],
            "groups": [list(g) for g in self.groups],
        }

    @classmethod
    def from_dict(cls, description: Any) -> FrameEncoding:
        """The encoding ``to_dict`` described; ValueError naming the first malformed entry."""
        if not isinstance(description, dict) or not isinstance(description.get("named"), bool) or \
                not isinstance(description.get("columns"), list):
            raise ValueError("encoding: expected a dict of named (true or false), columns and groups")
        columns = tuple(_read_column(entry, k) for k, entry in enumerate(description["columns"]))
        groups = description.get("groups")
        if not isinstance(groups, list) or not all(isinstance(g, list) and g and all(
                isinstance(x, int) and not isinstance(x, bool) and 0 <= x < len(columns) for x in g) for g in groups):
            raise ValueError(f"encoding: groups: expected lists of input column positions below {len(columns)}")
        return cls(columns, description["named"], tuple(tuple(g) for g in groups))


def _read_column(entry: Any, k: int) -> InputColumn:
    """Input column k as ``to_dict`` described it: a name, and null or the texts of its categories."""
    if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) or "categories" not in entry:
        raise ValueError(f"encoding: columns[{k}]: expected a dict of a name and categories")
    categories = entry["categories"]
    if categories is None:
        return InputColumn(entry["name"])
    if not isinstance(categories, list) or not categories or \
            not all(isinstance(c, (str, int, float)) for c in categories):
        raise ValueError(f"encoding: columns[{k}].categories: expected null or a list of texts")
    return InputColumn(entry["name"], tuple(str(c) for c in categories))


def _column(X: Any, k: int) -> Any:
    return X.iloc[:, k] if is_frame(X) else np.asarray(X)[:, k]
