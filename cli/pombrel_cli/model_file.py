"""Model files: the TAO estimator as ``model.save`` writes it (its tree, the encoding of its input
columns, its class labels and penalty), plus a top-level "pombrel" section with what only the command
uses: the target's name, the task, the identifier column and the columns left out.

``LumardTrees.load`` reads such a file as the estimator and does not look at
the section, so the file stays a plain LumardTrees model for Python users.
Files of the command's first version (section format 1) hold a bare tree and
the command's own list of input columns; they still load, and so do trees
saved from Python without a section.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any

import numpy as np

import LumardTrees
from LumardTrees import FrameEncoding
from LumardTrees._persistence import write_description
from LumardTrees._served_model import ServedModel

from pombrel_cli.errors import CliError, one_line
from pombrel_cli.modelling import lambda_text, uses_linear_leaves

SECTION = "pombrel"
SECTION_FORMAT = 2
FIRST_SECTION_FORMAT = 1  # a bare tree with the command's own column list


@dataclass(frozen=True)
class ModelSection:
    target: str
    task: str
    id: str | None = None
    dropped: tuple[str, ...] = ()
    left_out: tuple[str, ...] = ()  # columns that held no value at all

    def to_json(self) -> dict[str, Any]:
        return {"format": SECTION_FORMAT, "target": self.target, "task": self.task, "id": self.id,
                "dropped": list(self.dropped), "left_out": list(self.left_out)}


@dataclass(frozen=True)
class SavedModel:
    """What show and predict need of a model file, whatever wrote it."""

    kind: str  # the type the file names
    tree: Any  # the tree that predicts: a TAO estimator's tree_, or the saved tree
    encoding: FrameEncoding  # how a table's columns become the tree's
    target: str | None = None
    id: str | None = None
    details: str = ""  # how it was refined, in a few words
    source: Any = None  # the model as LumardTrees loads the file: a TAO estimator, a forest, or the tree as saved
    tree_index: int | None = None  # of a forest, the tree shown

    def _shown(self) -> dict[str, Any]:
        """The arguments of the readers of ``LumardTrees`` that show the tree of the model as loaded, so that
        its nodes are numbered as the loaded model's ``apply`` numbers them: the tree of a forest, and the
        names of the columns, where the model does not name them itself (a TAO estimator or forest does)."""
        names = {} if hasattr(self.source, "shown_names") else {
            "feature_names": self.encoding.feature_names(), "one_hot": self.encoding.one_hot()}
        return {"tree_index": self.tree_index, **names}

    def text(self, max_depth: int | None, node: int | None) -> str:
        """The rules of the tree, as ``LumardTrees.export_text`` writes them."""
        return LumardTrees.export_text(self.source, max_depth=max_depth, node=node, **self._shown())

    def html(self, title: str) -> str:
        """The interactive view of the tree; a TAO estimator's shows its validation too."""
        if self.tree_index is not None:
            title += f", tree {self.tree_index} of {len(self.source.estimators_)}"
        return LumardTrees.export_html(self.source, title=title, **self._shown())


def model_document(model: Any, section: ModelSection) -> dict[str, Any]:
    return {**model.to_dict(), SECTION: section.to_json()}


def write_model(path: str, document: dict[str, Any]) -> None:
    try:
        write_description(path, document)
    except OSError as error:
        raise CliError(f"cannot write the model to {path}: {error.strerror or error}") from None


def _loaded(path: str) -> tuple[dict[str, Any], Any]:
    """The file's JSON and the model LumardTrees loads from it."""
    document = _document(path)
    try:
        return document, LumardTrees.load(path)
    except Exception as error:  # whatever a damaged file trips in load, the file is at fault
        reason = f"it lacks the entry {error.args[0]!r}" if isinstance(error, KeyError) else one_line(error)
        raise CliError(f"{path} is not a model file LumardTrees can load: {reason}") from None


def load_served(path: str) -> tuple[ServedModel, str | None]:
    """What the model of the file computes, for export (forests too), and its identifier column."""
    _, loaded = _loaded(path)
    if isinstance(loaded, FORESTS):
        return ServedModel.of(loaded), None
    model = load_model(path)
    return ServedModel.of_trees((model.tree,), model.encoding), model.id


FORESTS = (LumardTrees.TAOForestClassifier, LumardTrees.TAOForestRegressor)


def load_model(path: str, tree: int | None = None) -> SavedModel:
    """The model of the file, as one tree; of a forest, its tree `tree` (a CliError without one)."""
    document, loaded = _loaded(path)
    section = document.get(SECTION)
    if isinstance(loaded, FORESTS):
        return _forest_tree(path, loaded, tree)
    try:
        if isinstance(loaded, (LumardTrees.TAOClassifier, LumardTrees.TAORegressor)):
            model = _estimator_model(loaded, section)
        elif section is not None and section.get("format") == FIRST_SECTION_FORMAT:
            model = _first_format_model(loaded, section)
        elif section is None:
            model = _tree_model(loaded)
        else:
            raise CliError(f"{path}: its '{SECTION}' section has format {section.get('format')!r}; "
                           f"this command reads formats {FIRST_SECTION_FORMAT} and {SECTION_FORMAT}")
    except (KeyError, TypeError, ValueError, AttributeError) as error:
        raise CliError(f"{path}: its '{SECTION}' section is damaged ({one_line(error)})") from None
    width = len(model.encoding.feature_names())
    if width != model.tree.n_features_in_:
        raise CliError(f"{path}: its feature list makes {width} columns, but its tree reads "
                       f"{model.tree.n_features_in_}; the file is damaged")
    return model


def _document(path: str) -> dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as handle:
            document = json.load(handle)
    except FileNotFoundError:
        raise CliError(f"cannot read {path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise CliError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    except json.JSONDecodeError as error:
        raise CliError(f"{path} is not a model file: invalid JSON ({error.msg}, line {error.lineno})") from None
    except RecursionError:
        raise CliError(f"{path} is not a model file: its JSON is nested too deep") from None
    if not isinstance(document, dict):
        raise CliError(f"{path} is not a model file: expected a JSON object")
    return document


def _forest_tree(path: str, forest: Any, tree: int | None) -> SavedModel:
    count = len(forest.estimators_)
    if tree is None:
        raise CliError(f"{path} holds a {type(forest).__name__} of {count} trees, which this command does not "
                       "read; pombrel show --tree I shows one of them, pombrel export serves the whole forest")
    if not 0 <= tree < count:
        raise CliError(f"--tree {tree}: {path} holds trees 0 to {count - 1}")
    return SavedModel(type(forest).__name__, forest.estimators_[tree], forest.encoding_,
                      details=f"tree {tree} of {count} (--tree I shows another)", source=forest, tree_index=tree)


def _estimator_model(model: Any, section: dict[str, Any] | None) -> SavedModel:
    details = f"lambda_={lambda_text(model.split_penalty_)}"
    details += " chosen by auto" if model.split_penalty == "auto" else ""
    details += f", penalty scope {model.penalty_scope}" + (", oblique routers allowed" if model.oblique_ else "")
    details += ", linear leaves" if uses_linear_leaves(model) else ""
    section = section or {}
    return SavedModel(type(model).__name__, model.tree_, model.encoding_, _column_name(section, "target"),
                      _column_name(section, "id"), details, model)


def _column_name(section: dict[str, Any], key: str) -> str | None:
    name = section.get(key)
    if name is not None and not isinstance(name, str):
        raise ValueError(f"{key}: expected a column name; got {name!r}")
    return name


def _first_format_model(tree: Any, section: dict[str, Any]) -> SavedModel:
    columns = [{"name": str(c["name"]), "categories": c["categories"] if c["kind"] == "categorical" else None}
               for c in section["features"]]
    encoding = FrameEncoding.from_dict({"named": True, "columns": columns, "groups": []})
    lambda_ = section.get("lambda_")
    details = "" if lambda_ is None else f"lambda_={lambda_text(lambda_)}"
    # The first format saved the tree as reported; compacting it again changes nothing.
    return SavedModel(type(tree).__name__, tree, encoding, str(section["target"]["name"]), None, details, tree)


def _tree_model(tree: Any) -> SavedModel:
    """A tree saved from Python reads its columns by name when it was fitted on a DataFrame, else in order."""
    names = getattr(tree, "feature_names_in_", None)
    named = names is not None
    labels = list(names) if named else [f"x[{k}]" for k in range(tree.n_features_in_)]
    encoding = FrameEncoding.from_dict({"named": named, "columns": [{"name": str(n), "categories": None}
                                                                    for n in labels], "groups": []})
    return SavedModel(type(tree).__name__, tree.compacted(), encoding, source=tree)


def class_labels(tree: Any) -> list[Any] | None:
    """The class labels of a single-output classification tree, else None."""
    classes = getattr(tree, "classes_", None)
    return np.asarray(classes).tolist() if classes is not None and tree.n_outputs_ == 1 else None
