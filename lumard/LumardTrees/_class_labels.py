"""Class labels per output and the class numbers 0..K-1 that the native trees keep.

Label k of an output stands for class number k. Fitting sorts each output's
labels as ``np.unique`` does (scikit-learn's convention); labels set by hand
keep the order they are given in.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any

import numpy as np


def typed(labels: np.ndarray) -> np.ndarray:
    """An object array of labels of one type (a DataFrame column, a list) as an array of that type."""
    if labels.dtype != object:
        return labels
    converted = np.asarray(labels.tolist())
    return converted if converted.dtype != object and converted.tolist() == labels.tolist() else labels


def encode(columns: list[np.ndarray]) -> tuple[list[np.ndarray], np.ndarray]:
    """The sorted labels of every output's column and the class numbers (n_samples, n_outputs), uint64 in C order."""
    encoded = [np.unique(column, return_inverse=True) for column in columns]
    numbers = np.column_stack([inverse for _, inverse in encoded])
    return [labels for labels, _ in encoded], np.ascontiguousarray(numbers, dtype=np.uint64)


def decode(labels: list[np.ndarray], numbers: np.ndarray) -> np.ndarray:
    """Class numbers (n_samples, n_outputs) as labels; an object array when the outputs' labels differ in type."""
    columns = [output[numbers[:, o]] for o, output in enumerate(labels)]
    if len({column.dtype for column in columns}) == 1:
        return np.column_stack(columns)
    mixed = np.empty(numbers.shape, dtype=object)
    for o, column in enumerate(columns):
        mixed[:, o] = column
    return mixed


def class_numbers(column: np.ndarray, labels: np.ndarray) -> np.ndarray:
    """The class number of every label in ``column`` (int64), -1 where a label is not among ``labels``.

    Labels are looked up as Python values, so 1, 1.0 and True are one label
    and "1" another, as in ``np.unique``. Only the distinct labels of a typed
    column are looked up; an object column may mix types that do not sort.
    """
    number_of = {label: k for k, label in enumerate(labels.tolist())}
    if column.dtype == object:
        distinct, inverse = column, np.arange(len(column))
    else:
        distinct, inverse = np.unique(column, return_inverse=True)
    numbers = np.array([number_of.get(label, -1) for label in distinct.tolist()], dtype=np.int64)
    return numbers[inverse.reshape(-1)]


def _labels_of_output(labels: Any, output: int) -> np.ndarray:
    # Labels of mixed types keep their own values in an object array.
    array = labels if isinstance(labels, np.ndarray) else typed(np.array(list(labels), dtype=object))
    if array.ndim != 1:
        raise ValueError(f"classes_: the labels of output {output} must form a 1-D sequence")
    return array


def labels_per_output(value: Any) -> list[np.ndarray]:
    """classes_ as given (one sequence of labels, or one per output) as one array per output."""
    scalar_array = isinstance(value, np.ndarray) and value.ndim == 0
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable) or scalar_array:
        raise ValueError(f"classes_: expected a sequence of labels, or one per output; got {value!r}")
    if isinstance(value, np.ndarray):
        rows = [value] if value.ndim == 1 else list(value)
    else:
        items = list(value)
        rows = [items] if all(np.ndim(label) == 0 for label in items) else items
    return [_labels_of_output(labels, o) for o, labels in enumerate(rows)]


def check_labels(labels: list[np.ndarray], n_classes: list[int]) -> None:
    if len(labels) != len(n_classes):
        raise ValueError(f"classes_: expected labels for {len(n_classes)} outputs; got {len(labels)}")
    for o, (output, count) in enumerate(zip(labels, n_classes)):
        if len(output) != count:
            raise ValueError(f"classes_: output {o} has {count} classes; got {len(output)} labels")
        if len(set(output.tolist())) != count:
            raise ValueError(f"classes_: the labels of output {o} must be distinct")
