"""scikit-learn estimators over the native trees."""

from __future__ import annotations

import functools
import math
import sys
import warnings
from numbers import Integral, Real
from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.class_weight import compute_sample_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, validate_data

from LumardTrees import _class_labels, _lumard
from LumardTrees._html_export import TreeViewRepr
from LumardTrees._introspection import TreeIntrospectionMixin
from LumardTrees._outputs import by_output
from LumardTrees._persistence import (
    Saveable,
    check_header,
    plain,
    read_feature_names,
    read_params,
    saved_type,
    shown,
    written_version,
)
from LumardTrees._structure import TreeStructure
from Pombrel._samples import SAMPLE_CHECKS, as_float32

_CLASSIFICATION_CRITERIA = {"entropy": 0, "gini": 1}
_REGRESSION_CRITERIA = {"squared_error": 2, "absolute_error": 4}


def _at_least(minimum: int) -> Interval:
    return Interval(Integral, minimum, None, closed="left")


_NON_NEGATIVE_FINITE = Interval(Real, 0, None, closed="left")

# Constraints of the parameters both trees share; criterion is each tree's own.
_COMMON_CONSTRAINTS: dict[str, list[Any]] = {
    "max_depth": [_at_least(1), None],
    "min_samples_split": [_at_least(2)],
    "min_samples_leaf": [_at_least(1)],
    "min_impurity_decrease": [_NON_NEGATIVE_FINITE],
    "min_weight_fraction_leaf": [Interval(Real, 0.0, 0.5, closed="both")],
    "max_leaf_nodes": [_at_least(2), None],
    "router_max_leaves": [_at_least(0)],
    "router_max_depth": [_at_least(0)],
    "router_min_samples_leaf": [_at_least(1)],
    "router_min_impurity_decrease": [_NON_NEGATIVE_FINITE],
    "categorical_features": ["array-like", None],
    "pair_candidates": [_at_least(0)],
}


# class_weight as scikit-learn's trees take it: "balanced", a dict of class
# label -> weight, or for several outputs a list of those, one per output.
CLASS_WEIGHT_CONSTRAINT = [dict, list, StrOptions({"balanced"}), None]


class IdlePairsWarning(UserWarning):
    """Pair candidates asked for where a pair router cannot beat a univariate one."""


def warn_if_pairs_are_idle(pair_candidates: int, router_max_leaves: int, stacklevel: int) -> None:
    # A pair router with two leaves is one cut on one feature: the univariate
    # router on that feature routes alike at a lower penalty, so the pairs
    # only cost refinement time.
    if pair_candidates > 0 and router_max_leaves == 2:
        warnings.warn(
            f"pair_candidates={pair_candidates} with router_max_leaves=2: a pair router with two leaves never "
            "beats a univariate router, so the pairs only cost refinement time; set router_max_leaves >= 3 "
            "or pair_candidates=0",
            IdlePairsWarning, stacklevel=stacklevel + 1,
        )


def log_of(probabilities: Any) -> Any:
    """The logarithm of class probabilities, an array or one per output; -inf where they are 0."""
    if isinstance(probabilities, list):
        return [log_of(p) for p in probabilities]
    with np.errstate(divide="ignore"):
        return np.log(probabilities)


def store_params(estimator: BaseEstimator, params: dict[str, Any]) -> None:
    """Keep the arguments of ``__init__`` (its ``locals()``) unchanged, as scikit-learn's conventions ask."""
    for name in estimator._get_param_names():
        setattr(estimator, name, params[name])


def sample_weights(sample_weight: Any, X: Any, y: np.ndarray, class_weight: Any = None) -> np.ndarray:
    """The float32 weight of every sample: its ``sample_weight`` (1 when None) times, as in scikit-learn's
    trees, the ``class_weight`` of its class (the product over outputs)."""
    if class_weight is not None:
        sample_weight = _check_sample_weight(sample_weight, X, dtype=np.float64, ensure_non_negative=True) * \
            compute_sample_weight(class_weight, y)
    return _check_sample_weight(sample_weight, X, dtype=np.float32, ensure_non_negative=True)


def unchanged_on_failure(fit):
    """``fit`` that, when it raises anything (KeyboardInterrupt included), leaves the estimator's attributes
    as they were; the native tree changes only once a fit succeeds."""

    @functools.wraps(fit)
    def guarded(self, *args, **kwargs):
        before = dict(vars(self))
        try:
            return fit(self, *args, **kwargs)
        except BaseException:
            vars(self).clear()
            vars(self).update(before)
            raise

    return guarded


def _saved_class_weight(value: Any) -> Any:
    # JSON keys are strings only: a dict of labels is written as two lists,
    # so that the labels keep their type.
    if isinstance(value, dict):
        return {"labels": list(value), "weights": list(value.values())}
    if isinstance(value, list):
        return [_saved_class_weight(item) for item in value]
    return value


def _restored_class_weight(value: Any) -> Any:
    if isinstance(value, list):
        return [_restored_class_weight(item) for item in value]
    if not isinstance(value, dict):
        return value
    labels, weights = value.get("labels"), value.get("weights")
    try:
        if not isinstance(labels, list) or not isinstance(weights, list) or len(labels) != len(weights):
            raise TypeError
        return dict(zip(labels, weights))
    except TypeError:
        raise ValueError("tree description: params: class_weight: expected {\"labels\": [...], \"weights\": [...]} "
                         f"of one length; got {shown(value)}") from None


def saved_params(estimator: BaseEstimator) -> dict[str, Any]:
    """``get_params()`` as a description holds them; ``restored_params`` gives them back."""
    params = estimator.get_params()
    if "class_weight" in params:
        params["class_weight"] = _saved_class_weight(params["class_weight"])
    return params


def restored_params(params: dict[str, Any]) -> dict[str, Any]:
    """The parameters of a description (from ``saved_params``) as the estimator takes them."""
    if "class_weight" not in params:
        return params
    return {**params, "class_weight": _restored_class_weight(params["class_weight"])}


def _check_groups(groups: Any, n_features: int) -> list[list[int]]:
    if groups is None:
        return []
    checked: list[list[int]] = []
    seen: set[int] = set()
    for group in groups:
        columns = np.atleast_1d(group).tolist()
        if not columns:
            raise ValueError("categorical_features: every group must hold at least one column")
        for c in columns:
            if isinstance(c, bool) or not isinstance(c, Integral) or not 0 <= c < n_features:
                raise ValueError(f"categorical_features: column {c!r} is not a column index below {n_features}")
            if c in seen:
                raise ValueError(f"categorical_features: column {c} appears in more than one group")
            seen.add(c)
        checked.append([int(c) for c in columns])
    return checked


def _is_label(value: Any) -> bool:
    """Whether a saved class label is one JSON holds and a classifier takes."""
    return isinstance(value, (str, bool, int)) or (isinstance(value, float) and math.isfinite(value))


def _check_saved_labels(classes: Any) -> None:
    """ValueError naming the entry unless saved class labels are None, or labels per output (or of one output)."""
    if classes is None:
        return
    if not isinstance(classes, (list, tuple)):
        raise ValueError(f"tree description: classes: expected a list of labels per output; got {shown(classes)}")
    one_output = not all(isinstance(labels, (list, tuple)) for labels in classes)
    for o, labels in enumerate([classes] if one_output else classes):
        for k, label in enumerate(labels):
            if not _is_label(label):
                place = f"classes[{k}]" if one_output else f"classes[{o}][{k}]"
                raise ValueError(f"tree description: {place}: expected a string, a finite number or a boolean "
                                 f"as class label; got {shown(label)}")


class _TreeState:
    """What is read from a native tree once per change of it: the array view, and the importances once
    asked for. `changes` is the tree's count of changes when the arrays were read."""

    def __init__(self, changes: int, structure: TreeStructure):
        self.changes = changes
        self.structure = structure
        self.importances: np.ndarray | None = None


class TreeTags:
    """The estimator tags of trees: X may be sparse and hold missing values (NaN, +-inf), y several outputs."""

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.sparse = True
        tags.target_tags.multi_output = True
        return tags


class _LumardTree(TreeViewRepr, Saveable, TreeTags, BaseEstimator):
    """Parameters, fitting, prediction and descriptions shared by both tree kinds.

    The native base class holds the tree; the Python object holds what
    scikit-learn's conventions add to it (``n_features_in_``,
    ``feature_names_in_``) and whether ``predict`` returns one output as a
    1-D array.
    """

    _criteria: dict[str, int]
    _single_output = True  # until fit or a description says otherwise

    def __sklearn_is_fitted__(self) -> bool:
        return self.fitted

    def _options(self, n_features: int) -> dict[str, Any]:
        """The native fit options; the parameters themselves are checked by ``_validate_params``."""
        return {
            "criterion": self._criteria[self.criterion],
            "max_depth": self.max_depth or 0,
            "min_samples_split": self.min_samples_split,
            "min_samples_leaf": self.min_samples_leaf,
            "min_impurity_decrease": float(self.min_impurity_decrease),
            "min_weight_fraction_leaf": float(self.min_weight_fraction_leaf),
            "max_leaf_nodes": self.max_leaf_nodes or 0,
            "router_max_leaves": self.router_max_leaves,
            "router_max_depth": self.router_max_depth,
            "router_min_samples_leaf": self.router_min_samples_leaf,
            "router_min_impurity_decrease": float(self.router_min_impurity_decrease),
            "categorical_features": _check_groups(self.categorical_features, n_features),
            "pair_candidates": self.pair_candidates,
        }

    @unchanged_on_failure
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow the tree on X (n_samples, n_features), dense or sparse, and y (n_samples,) or
        (n_samples, n_outputs).

        A failed fit leaves the estimator as it was.
        """
        warn_if_pairs_are_idle(self.pair_candidates, self.router_max_leaves, stacklevel=4)
        names = getattr(X, "columns", None)
        X, y = validate_data(self, X, y, multi_output=True, y_numeric=self._numeric_targets, **SAMPLE_CHECKS)
        X = as_float32(X, names)
        weights = sample_weights(sample_weight, X, y, getattr(self, "class_weight", None))
        options = self._options(X.shape[1])
        self._grow(X, by_output(y), weights, options)
        self._single_output = y.ndim == 1
        return self

    @property
    def n_outputs_(self) -> int:
        check_is_fitted(self)
        return self._n_outputs

    def _samples(self, X: Any) -> np.ndarray:
        check_is_fitted(self)
        return as_float32(validate_data(self, X, reset=False, **SAMPLE_CHECKS), getattr(X, "columns", None))

    def _outputs(self, values: np.ndarray) -> np.ndarray:
        return values[:, 0] if self._single_output else values

    def apply(self, X: Any) -> np.ndarray:
        """Id of the leaf each sample reaches."""
        return self._apply(self._samples(X))

    def to_dict(self) -> dict[str, Any]:
        """Plain Python data describing the parameters and every node of the tree.

        The description holds everything prediction and refinement read, so
        ``from_dict`` rebuilds an equal tree from it: ``"format_version"``,
        ``"type"``, ``"params"``, ``"single_output"``, ``"classes"``
        (classification), ``"tree"``, the nodes with their routers and
        statistics (the layout is documented in ``LumardTrees._persistence``),
        and ``"feature_names"`` when the tree has ``feature_names_in_``. The
        parameters are given as JSON holds them: ranges, tuples and arrays as
        lists, NumPy numbers as Python's.

        This is the file and pickle format, with the fields a load needs to
        give back the very same tree; read a tree through ``structure``.
        """
        header = self._header()
        names = header.pop("feature_names", None)
        return {**header, "tree": self._to_dict(), **({} if names is None else {"feature_names": names})}

    def _header(self) -> dict[str, Any]:
        """The description without its native part: what the estimator adds to the native tree."""
        names = getattr(self, "feature_names_in_", None)
        return {
            "format_version": written_version([self.structure] if self.fitted else []),
            "type": type(self).__name__,
            "params": plain(saved_params(self)),
            "single_output": self._single_output,
            **self._label_description(),
            **({} if names is None else {"feature_names": [str(name) for name in names]}),
        }

    @property
    def structure(self) -> TreeStructure:
        """The nodes, routers and statistics of the fitted tree as read-only NumPy arrays
        (``LumardTrees._structure.TreeStructure`` documents every field).

        The arrays are read from the native tree once and kept until the tree
        changes (a refinement by ``Pombrel.Pombrel``, a fit), so reading them
        again is free. They are the view to read a tree by; ``to_dict`` is
        the file format.
        """
        check_is_fitted(self)
        return self._state().structure

    @property
    def tree_(self):
        """The tree in the arrays of scikit-learn's ``Tree`` (``LumardTrees.TreeArrays``), for tools written
        for scikit-learn's trees; ``UnrepresentableTree`` (a ValueError) names a router that is not one threshold
        on one column, or a linear leaf. ``TAOClassifier.tree_`` is a tree of this package: its arrays are
        ``model.tree_.tree_``."""
        from LumardTrees._sklearn_arrays import TreeArrays

        check_is_fitted(self)
        return TreeArrays(self.structure, entropy=self._criterion == self._criteria.get("entropy"))

    def _state(self) -> _TreeState:
        state = self.__dict__.get("_tree_state")
        if state is None or state.changes != self._changes:
            changes, arrays = self._structure()
            state = _TreeState(changes, TreeStructure.from_arrays(arrays))
            self.__dict__["_tree_state"] = state
        return state


    def _label_description(self) -> dict[str, Any]:
        return {}

    def _restore_labels(self, description: dict[str, Any]) -> None:
        pass

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        """The tree that ``description`` (from ``to_dict``) describes.

        Raises ValueError naming the first malformed entry, for a description of
        another tree type, or for one written by a newer LumardTrees
        (``format_version`` above this package's).
        """
        check_header(description, [cls.__name__])
        params = read_params(description, cls)

        def restore(tree):
            tree._restore(description["tree"])
            tree._check_restored_params(description["tree"])

        return cls._rebuilt({**description, "params": params}, restore)

    @classmethod
    def _rebuilt(cls, description: dict[str, Any], build):
        """The tree of the parameters, labels and names of `description` (checked by ``check_header``) whose
        native tree ``build(tree)`` makes."""
        tree = cls(**restored_params(description["params"]))
        build(tree)
        if description["single_output"] and tree.fitted and tree._n_outputs != 1:
            raise ValueError(f"tree description: single_output: the tree has {tree._n_outputs} outputs")
        tree._single_output = description["single_output"]
        tree._restore_labels(description)
        if tree.fitted:
            tree.n_features_in_ = tree._n_features
        names = read_feature_names(description, tree._n_features if tree.fitted else None)
        if names is not None:
            tree.feature_names_in_ = names
        return tree

    def _check_restored_params(self, native: dict[str, Any]) -> None:
        # Categorical columns are checked against the data only once a tree is fitted.
        try:
            self._validate_params()
            options = self._options(self._n_features if self.fitted else sys.maxsize)
        except ValueError as error:
            raise ValueError(f"tree description: params: {error}") from None
        if self.fitted and options["criterion"] != native["criterion"]:
            raise ValueError(
                f"tree description: params: criterion {self.criterion!r} differs from the tree's "
                f"(criterion {native['criterion']})"
            )

    def __reduce__(self):
        # Pickling and copying go through the description, so that the native
        # tree is rebuilt and checked like a loaded one.
        return (type(self).from_dict, (self.to_dict(),))


@saved_type
class ClassificationLumardTree(ClassifierMixin, TreeIntrospectionMixin, _LumardTree, _lumard.ClassificationLumardTree):
    """A classification tree: one or more outputs, each with its own class labels.

    Each internal node routes samples with a router grown on one logical
    feature (a numeric column or a one-hot group of columns); with the default
    options every split is a binary threshold split as in CART.
    ``class_weight`` (None, ``"balanced"``, a dict of class label -> weight, or
    for several outputs a list of those, one per output) weighs the samples of
    each class as scikit-learn's trees do: like the matching ``sample_weight``.
    """

    _criteria = _CLASSIFICATION_CRITERIA
    _numeric_targets = False
    _classes: list[np.ndarray] | None = None  # None: the class numbers are the labels
    _parameter_constraints = {"criterion": [StrOptions(set(_CLASSIFICATION_CRITERIA))], **_COMMON_CONSTRAINTS,
                              "class_weight": CLASS_WEIGHT_CONSTRAINT}

    def __init__(self, criterion="gini", *, max_depth=None, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0, class_weight=None, min_weight_fraction_leaf=0.0):
        super().__init__()
        store_params(self, locals())

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_label = True
        return tags

    def _grow(self, X: np.ndarray, y: np.ndarray, weights: np.ndarray, options: dict[str, Any]) -> None:
        # Each output has labels of its own, which may differ in type from the others'.
        columns = [_class_labels.typed(column) for column in y.T]
        for column in columns:
            check_classification_targets(column)
        labels, numbers = _class_labels.encode(columns)
        self._fit(X, numbers, weights, options)
        self._classes = labels

    def _label_arrays(self) -> list[np.ndarray]:
        """The labels of every output; the class numbers themselves when none were given."""
        if self._classes is None:
            return [np.arange(k) for k in self._n_classes]
        return self._classes

    def _class_numbers(self, y: np.ndarray) -> np.ndarray | None:
        """The class number of every label of y (1-D, or 2-D with one column per output) in y's shape, -1 for a
        label not among classes_; None when the tree has no labels for y (it is not fitted, or y has another
        number of outputs). ``Pombrel.Pombrel`` refines with these."""
        labels = self._label_arrays() if self.fitted else []
        columns = by_output(y)
        if not labels or columns.shape[1] != len(labels):
            return None
        numbers = [_class_labels.class_numbers(column, output) for column, output in zip(columns.T, labels)]
        return np.column_stack(numbers).reshape(y.shape)

    @property
    def classes_(self):
        """The label of every class number: ``classes_[k]`` for class number k.

        For a tree fitted on a 1-D y a 1-D array, otherwise a list of them, one
        per output. ``fit`` sets them to the sorted distinct labels of each
        output (as ``np.unique`` gives them). They may be set to other labels:
        exactly ``n_classes_`` distinct labels per output, in the order of the
        class numbers, or None for the class numbers themselves. They are
        saved, loaded and pickled with the tree.
        """
        check_is_fitted(self)
        labels = self._label_arrays()
        return labels[0] if self._single_output else list(labels)

    @classes_.setter
    def classes_(self, value: Any) -> None:
        labels = None if value is None else _class_labels.labels_per_output(value)
        if labels is not None and self.fitted:
            _class_labels.check_labels(labels, list(self._n_classes))
        self._classes = labels

    def _label_description(self) -> dict[str, Any]:
        if not self.fitted:
            return {"classes": None}
        return {"classes": [labels.tolist() for labels in self._label_arrays()]}

    def _restore_labels(self, description: dict[str, Any]) -> None:
        if "classes" not in description:
            raise ValueError("tree description: classes: missing")
        _check_saved_labels(description["classes"])
        try:
            self.classes_ = description["classes"]
        except ValueError as error:
            raise ValueError(f"tree description: {error}") from None

    @property
    def n_classes_(self):
        check_is_fitted(self)
        counts = list(self._n_classes)
        return counts[0] if self._single_output else counts

    def predict(self, X: Any) -> np.ndarray:
        """Label of the class of largest weight at each sample's leaf (the lowest class number on ties)."""
        numbers = self._predict(self._samples(X))
        return self._outputs(_class_labels.decode(self._label_arrays(), numbers))

    def predict_proba(self, X: Any):
        """Class weights at each sample's leaf, normalised, in the order of classes_ (one array per output)."""
        probabilities = self._predict_proba(self._samples(X))
        return probabilities[0] if self._single_output else probabilities

    def predict_log_proba(self, X: Any):
        """The logarithm of ``predict_proba`` (-inf for a class of probability 0)."""
        return log_of(self.predict_proba(X))


@saved_type
class RegressionLumardTree(RegressorMixin, TreeIntrospectionMixin, _LumardTree, _lumard.RegressionLumardTree):
    """A regression tree (one or more float targets) for squared or absolute error."""

    _criteria = _REGRESSION_CRITERIA
    _numeric_targets = True
    _parameter_constraints = {"criterion": [StrOptions(set(_REGRESSION_CRITERIA))], **_COMMON_CONSTRAINTS}

    def __init__(self, criterion="squared_error", *, max_depth=None, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0, min_weight_fraction_leaf=0.0):
        super().__init__()
        store_params(self, locals())

    def _grow(self, X: np.ndarray, y: np.ndarray, weights: np.ndarray, options: dict[str, Any]) -> None:
        targets = np.ascontiguousarray(y, dtype=np.float32)
        if not np.isfinite(targets).all():
            raise ValueError("y must hold values that are finite as float32")
        self._fit(X, targets, weights, options)

    def predict(self, X: Any) -> np.ndarray:
        """Leaf value of each sample (weighted mean, or weighted median for absolute error)."""
        return self._outputs(self._predict(self._samples(X)))
