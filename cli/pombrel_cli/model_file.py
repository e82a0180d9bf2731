"""Model files: the tree as ``tree.save`` writes it, plus a top-level "pombrel"
section with what the command needs to read new CSV files the same way (the
input columns, their one-hot categories, the target and its class labels).

``LumardTrees.load`` reads the tree part and does not look at the section, so
the file stays a plain LumardTrees model for Python users.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any

import LumardTrees

from pombrel_cli.dataset import FeatureEncoding, TargetEncoding
from pombrel_cli.errors import CliError

SECTION = "pombrel"
SECTION_FORMAT = 1


@dataclass(frozen=True)
class SavedModel:
    tree: Any
    features: FeatureEncoding | None  # None for a tree saved from Python, without the section
    target: TargetEncoding | None
    lambda_: float | None = None

    def names(self) -> dict[str, Any]:
        """The names ``LumardTrees.export_text`` and ``plot_tree`` show; what the section lacks
        they take from the tree (its ``classes_``) or number."""
        names: dict[str, Any] = {"class_names": self.target.classes if self.target is not None else None}
        if self.features is not None:
            names.update(feature_names=self.features.feature_names(), one_hot=self.features.one_hot_columns())
        return names


def save_model(path: str, tree: Any, features: FeatureEncoding, target: TargetEncoding, lambda_: float) -> None:
    if target.classes is not None:
        tree.classes_ = [list(target.classes)]
    try:
        tree.save(path)
        with open(path, encoding="utf-8") as handle:
            document = json.load(handle)
        document[SECTION] = {
            "format": SECTION_FORMAT,
            "features": features.to_json(),
            "target": target.to_json(),
            "lambda_": lambda_,
        }
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(document, handle, indent=1)
            handle.write("\n")
    except OSError as error:
        raise CliError(f"cannot write the model to {path}: {error.strerror or error}") from None


def load_model(path: str) -> SavedModel:
    try:
        with open(path, encoding="utf-8") as handle:
            document = json.load(handle)
    except FileNotFoundError:
        raise CliError(f"cannot read {path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise CliError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    except json.JSONDecodeError as error:
        raise CliError(f"{path} is not a model file: invalid JSON ({error.msg}, line {error.lineno})") from None
    if not isinstance(document, dict):
        raise CliError(f"{path} is not a model file: expected a JSON object")
    try:
        tree = LumardTrees.load(path)
    except (ValueError, KeyError, TypeError, RuntimeError) as error:
        raise CliError(f"{path} is not a model file LumardTrees can load: {_one_line(error)}") from None
    section = document.get(SECTION)
    if section is None:
        return SavedModel(tree, None, None)
    try:
        if section.get("format") != SECTION_FORMAT:
            raise CliError(f"{path}: its '{SECTION}' section has format {section.get('format')!r}; "
                           f"this command reads format {SECTION_FORMAT}")
        return SavedModel(tree, FeatureEncoding.from_json(section["features"]),
                          TargetEncoding.from_json(section["target"]), section.get("lambda_"))
    except (KeyError, TypeError, AttributeError) as error:
        raise CliError(f"{path}: its '{SECTION}' section is damaged ({_one_line(error)})") from None


def _one_line(error: BaseException) -> str:
    text = str(error) or type(error).__name__
    return text.splitlines()[0]
