"""Names of a tree's columns, one-hot categories and classes, for text and figures."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

ONE_HOT_SEPARATOR = "="  # a one-hot column named "colour=red" holds category red of input colour


@dataclass(frozen=True)
class Naming:
    """How the columns of X and the classes of a tree are called.

    ``feature_names`` names the columns of X (unnamed columns read ``x[i]``);
    ``one_hot`` maps a column that is one category of a categorical input to
    (input name, category), so that a category set reads ``colour in {red,
    blue}``; ``class_names`` holds per output the name of every class number.
    """

    feature_names: Sequence[str] | None = None
    one_hot: Mapping[int, tuple[str, str]] = field(default_factory=dict)
    class_names: Sequence[Sequence[Any]] | None = None

    @classmethod
    def of(cls, tree: Any, feature_names: Sequence[str] | None = None, class_names: Any = None,
           one_hot: Mapping[int, tuple[str, str]] | None = None) -> Naming:
        """The naming of `tree`, given names first, then what the tree knows.

        Feature names default to the tree's ``feature_names_in_`` and class
        names to its ``classes_``. Without an explicit `one_hot` mapping, the
        columns of each categorical group of the tree that are all named
        ``input=category`` with one input name are read as that input's categories.
        """
        names = feature_names if feature_names is not None else getattr(tree, "feature_names_in_", None)
        names = None if names is None else [str(name) for name in names]
        if one_hot is None:
            one_hot = _one_hot_from_names(names, tree.get_params().get("categorical_features"))
        classes = class_names if class_names is not None else getattr(tree, "classes_", None)
        return cls(names, dict(one_hot), _per_output(classes, tree.n_outputs_) if classes is not None else None)

    def column(self, index: int) -> str:
        """The name of X column `index` (its input's name for a one-hot column)."""
        if index in self.one_hot:
            return self.one_hot[index][0]
        if self.feature_names is not None and index < len(self.feature_names):
            return self.feature_names[index]
        return f"x[{index}]"

    def category(self, index: int) -> str:
        """The category X column `index` stands for, or the column's name when it is no one-hot column."""
        return self.one_hot[index][1] if index in self.one_hot else self.column(index)

    def group(self, columns: Sequence[int]) -> str | None:
        """The input whose categories `columns` are, or None when they are not one input's."""
        inputs = {self.one_hot[c][0] if c in self.one_hot else None for c in columns}
        return inputs.pop() if len(inputs) == 1 else None

    def label(self, output: int, class_number: int) -> str:
        if self.class_names is not None and output < len(self.class_names):
            labels = self.class_names[output]
            if class_number < len(labels):
                return str(labels[class_number])
        return str(class_number)


def _one_hot_from_names(names: list[str] | None, groups: Any) -> dict[int, tuple[str, str]]:
    if names is None or not groups:
        return {}
    found: dict[int, tuple[str, str]] = {}
    for group in groups:
        columns = [int(c) for c in group]
        if any(c >= len(names) or ONE_HOT_SEPARATOR not in names[c] for c in columns):
            continue
        parts = {c: tuple(names[c].split(ONE_HOT_SEPARATOR, 1)) for c in columns}
        if len({name for name, _ in parts.values()}) == 1:
            found.update(parts)
    return found


def _per_output(classes: Any, n_outputs: int) -> list[list[Any]]:
    """Class names as given (one sequence, or one per output for several outputs) as one list per output."""
    return [list(labels) for labels in classes] if n_outputs > 1 else [list(classes)]
