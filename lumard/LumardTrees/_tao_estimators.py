"""TAOClassifier and TAORegressor: a tree grown, refined by TAO and compacted, in one scikit-learn estimator.

``fit`` grows a ClassificationLumardTree or RegressionLumardTree, refines it
with ``Pombrel.Pombrel`` at the split penalty (chosen on a validation part of
the training rows when it is ``"auto"``) and keeps the compacted result in
``tree_``, which prediction and inspection use.

The penalty is priced in reward units per sample: a classification sample
earns 1 when its class is right, a regression sample minus its squared or
absolute error, so regression penalties are multiples of the target's spread.
Refinement sees the sample weights scaled to a mean of 1 over the samples that
carry weight (those without weight change no reward and are left out), so the
penalty means the same for weights of any scale.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from numbers import Integral, Real
from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.metrics import mean_absolute_error, r2_score
from sklearn.model_selection import KFold, StratifiedKFold
from sklearn.utils import check_array, check_random_state, check_X_y
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, validate_data

import Pombrel
from LumardTrees._compaction import compacted_leaf_count
from LumardTrees._estimator_descriptions import (
    SavedAsJSON,
    column_entries,
    curve_entry,
    described_estimator,
    read_curve,
    restore_columns,
)
from LumardTrees._estimators import (
    _CLASSIFICATION_CRITERIA,
    _COMMON_CONSTRAINTS,
    _REGRESSION_CRITERIA,
    _SAMPLE_CHECKS,
    ClassificationLumardTree,
    IdlePairsWarning,
    RegressionLumardTree,
    TreeTags,
    store_params,
    warn_if_pairs_are_idle,
)
from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES, FrameEncoding, is_frame
from LumardTrees._refinement_inputs import by_output
from LumardTrees._target_spread import target_spread

AUTO = "auto"
# Penalties that "auto" tries, in increasing order: absolute for
# classification, multiples of the target's spread for regression.
PENALTY_FACTORS = (0.0, 3e-4, 1e-3, 2e-3, 4e-3, 7e-3, 1e-2, 2e-2, 4e-2, 1e-1)
# "auto" validates by this many folds: fewer are too noisy to tell penalties
# apart on small data (three lost five points of held-out accuracy on wine
# and 0.06 of R^2 on diabetes against five), and a path per fold is cheap.
VALIDATION_FOLDS = 5
# Below this many weighted rows a fold's held-out part cannot tell
# penalties apart; "auto" then takes SMALL_DATA_FACTOR without validating.
MIN_ROWS_TO_VALIDATE = 40
SMALL_DATA_FACTOR = 1e-2
DEFAULT_MAX_DEPTH = 8
PENALTY_SCOPES = ("node", "tree")
DEFAULT_PENALTY_SCOPE = "tree"

_TAO_CONSTRAINTS = {
    **_COMMON_CONSTRAINTS,
    "split_penalty": [StrOptions({AUTO}), Interval(Real, 0, None, closed="left")],
    "penalty_scope": [StrOptions(set(PENALTY_SCOPES))],
    "oblique": ["boolean"],
    "n_runs": [Interval(Integral, 0, None, closed="left")],
    "max_categories": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "n_jobs": [Integral, None],
}


@dataclass(frozen=True)
class _Rows:
    """Samples as the tree reads them, their targets and their weights."""

    X: np.ndarray
    y: np.ndarray
    weights: np.ndarray

    def take(self, rows: np.ndarray) -> _Rows:
        return _Rows(np.ascontiguousarray(self.X[rows]), self.y[rows], self.weights[rows])

    def carrying(self) -> _Rows:
        """The rows that carry weight."""
        carrying = self.weights > 0
        return self if carrying.all() else self.take(np.flatnonzero(carrying))

    def for_refinement(self) -> _Rows:
        """The rows that carry weight, their weights scaled to a mean of 1."""
        rows = self.carrying()
        return _Rows(rows.X, rows.y, (rows.weights / rows.weights.mean(dtype=np.float64)).astype(np.float32))


class _TAOEstimator(SavedAsJSON, TreeTags, BaseEstimator):
    """What both estimators share: parameters, fitting, the penalty choice, delegation to ``tree_``."""

    _tree_type: type

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "tree_")

    # --- fitting -------------------------------------------------------------------------------

    def _tree_params(self, encoding: FrameEncoding) -> dict[str, Any]:
        """This estimator's growth parameters, which every tree parameter is, on the columns ``encoding`` makes."""
        params = {name: getattr(self, name) for name in self._tree_type._get_param_names()}
        params["categorical_features"] = encoding.tree_groups() or None
        return params

    def _tree(self, encoding: FrameEncoding):
        """An unfitted tree with this estimator's growth parameters, on the columns ``encoding`` makes."""
        return self._tree_type(**self._tree_params(encoding))

    def _grown(self, encoding: FrameEncoding, rows: _Rows):
        with warnings.catch_warnings():  # fit has said it once already
            warnings.simplefilter("ignore", IdlePairsWarning)
            return self._tree(encoding).fit(rows.X, rows.y, rows.weights)

    def _refine(self, tree: Any, rows: _Rows, penalty: float) -> None:
        Pombrel.Pombrel(tree, rows.X, rows.y, sample_weight=rows.weights, n_runs=self.n_runs, lambda_=penalty,
                        n_jobs=1 if self.n_jobs is None else self.n_jobs, oblique=self.oblique,
                        penalty_scope=self.penalty_scope)

    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow a tree on X and y, refine it at the split penalty and keep the compacted result in ``tree_``.

        X may be a DataFrame: its columns of pandas category, string or
        object dtype are one-hot encoded (``encoding_`` says how).
        """
        warn_if_pairs_are_idle(self.pair_candidates, self.router_max_leaves, stacklevel=3)
        validate_data(self, X, skip_check_array=True)  # n_features_in_ and feature_names_in_ of the input columns
        if not is_frame(X):
            X = check_array(X, **_SAMPLE_CHECKS)
        encoding = FrameEncoding.fit(X, self.categorical_features, self.max_categories)
        X_tree, y = check_X_y(encoding.encode(X), y, multi_output=True, y_numeric=self._numeric_targets,
                              **_SAMPLE_CHECKS)
        weights = _check_sample_weight(sample_weight, X_tree, dtype=np.float32, ensure_non_negative=True)
        rows = _Rows(X_tree, y, weights)
        if self.split_penalty == AUTO:
            chosen, curve = self._choose_penalty(encoding, rows, self._reward_scale(y, weights))
        else:
            chosen, curve = float(self.split_penalty), None
        # Refined directly at the chosen penalty: as good as following the
        # validation's path up to it, and cheaper.
        tree = self._grown(encoding, rows)
        self._refine(tree, rows.for_refinement(), chosen)
        self.tree_ = tree.compacted(merge_equal_leaves=chosen > 0)
        self.encoding_ = encoding
        self.split_penalty_ = chosen
        self.validation_curve_ = curve
        return self

    def _choose_penalty(self, encoding: FrameEncoding, rows: _Rows,
                        scale: float) -> tuple[float, dict[str, np.ndarray]]:
        """The penalty whose refined trees score best on held-out folds of the rows, and the curve.

        For each fold, one tree is grown on the other rows and refined along
        the increasing penalties, each refinement starting from the tree the
        previous one left (a refined tree needs few sweeps to settle at the
        next penalty). Scores and leaves are averaged over the folds; ties go
        to the larger penalty, the smaller tree.
        """
        carrying = rows.carrying()
        if len(carrying.y) < MIN_ROWS_TO_VALIDATE:
            return SMALL_DATA_FACTOR * scale, {"penalties": np.array([]), "scores": np.array([]),
                                               "leaves": np.array([], dtype=np.int64)}
        penalties = [factor * scale for factor in PENALTY_FACTORS]
        scores = np.zeros((VALIDATION_FOLDS, len(penalties)))
        leaves = np.zeros((VALIDATION_FOLDS, len(penalties)))
        for fold, (fitting, validation) in enumerate(self._validation_folds(carrying)):
            tree = self._grown(encoding, fitting)
            refining = fitting.for_refinement()
            for k, penalty in enumerate(penalties):
                self._refine(tree, refining, penalty)
                scores[fold, k] = self._validation_score(tree, validation)
                leaves[fold, k] = compacted_leaf_count(tree._to_dict(), merge_equal_leaves=penalty > 0)
        mean_scores = scores.mean(axis=0)
        ranked = np.nan_to_num(mean_scores, nan=-np.inf)
        best = max(range(len(penalties)), key=lambda k: (ranked[k], penalties[k]))
        curve = {"penalties": np.asarray(penalties), "scores": mean_scores, "leaves": leaves.mean(axis=0)}
        return penalties[best], curve

    def _validation_folds(self, rows: _Rows):
        strata = self._strata(rows.y)
        kind = KFold if strata is None else StratifiedKFold
        folds = kind(VALIDATION_FOLDS, shuffle=True, random_state=check_random_state(self.random_state))
        for fitting, validation in folds.split(rows.X, strata):
            yield rows.take(np.sort(fitting)), rows.take(np.sort(validation))

    def _strata(self, y: np.ndarray) -> np.ndarray | None:
        return None

    # --- prediction and inspection ------------------------------------------------------------

    def _tree_input(self, X: Any) -> Any:
        check_is_fitted(self)
        if not is_frame(X):
            X = check_array(X, **_SAMPLE_CHECKS)
        validate_data(self, X, reset=False, skip_check_array=True)
        return self.encoding_.encode(X)

    def _delegate(self, method: str, X: Any) -> Any:
        X = self._tree_input(X)  # checks first that the estimator is fitted
        return getattr(self.tree_, method)(X)

    def predict(self, X: Any) -> np.ndarray:
        """The prediction of ``tree_`` for every sample of X."""
        return self._delegate("predict", X)

    def apply(self, X: Any) -> np.ndarray:
        """Id of the leaf of ``tree_`` that each sample reaches."""
        return self._delegate("apply", X)

    def decision_path(self, X: Any):
        """Indicator (n_samples, n_nodes of ``tree_``) of the nodes each sample passes through."""
        return self._delegate("decision_path", X)

    @property
    def n_outputs_(self) -> int:
        check_is_fitted(self)
        return self.tree_.n_outputs_

    @property
    def feature_importances_(self) -> np.ndarray:
        """The importances of ``tree_``, those of a one-hot group summed onto its input column."""
        check_is_fitted(self)
        return np.bincount(self.encoding_.input_of(), weights=self.tree_.feature_importances_,
                           minlength=len(self.encoding_.columns))

    def get_depth(self) -> int:
        check_is_fitted(self)
        return self.tree_.get_depth()

    def get_n_leaves(self) -> int:
        check_is_fitted(self)
        return self.tree_.get_n_leaves()

    def shown_names(self, feature_names: Any = None) -> tuple[list[str], dict[int, tuple[str, str]]]:
        """Names of the columns of ``tree_`` and its one-hot columns, for ``export_text`` and ``plot_tree``.

        ``feature_names`` renames the input columns (as many as ``n_features_in_``).
        """
        check_is_fitted(self)
        encoding = self.encoding_ if feature_names is None else self.encoding_.renamed(feature_names)
        return encoding.feature_names(), encoding.one_hot()

    # --- saving --------------------------------------------------------------------------------

    def to_dict(self) -> dict[str, Any]:
        """The fitted estimator as plain data: the description of ``tree_`` with this estimator's type and
        parameters, the input columns (``"encoding"``, ``"feature_names"``) and the penalty choice."""
        check_is_fitted(self)
        return {
            **self.tree_.to_dict(),
            "type": type(self).__name__,
            "params": self.get_params(),
            **column_entries(self),
            "split_penalty": self.split_penalty_,
            "validation_curve": curve_entry(self.validation_curve_),
        }

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        """The fitted estimator that ``description`` (from ``to_dict``) describes; ValueError if it is malformed."""
        estimator = described_estimator(cls, description)
        encoding = restore_columns(estimator, description)
        inner = {key: value for key, value in description.items() if key not in _OWN_ENTRIES}
        estimator.tree_ = cls._tree_type.from_dict(
            {**inner, "type": cls._tree_type.__name__, "params": estimator._tree_params(encoding)})
        estimator.split_penalty_ = float(description["split_penalty"])
        estimator.validation_curve_ = read_curve(description.get("validation_curve"))
        return estimator



_OWN_ENTRIES = ("encoding", "feature_names", "split_penalty", "validation_curve")


class TAOClassifier(ClassifierMixin, _TAOEstimator):
    """A classification tree grown, then refined by TAO, with a split penalty chosen by validation.

    Parameters
    ----------
    criterion, max_depth, min_samples_split, min_samples_leaf, min_impurity_decrease, max_leaf_nodes,
    router_max_leaves, router_max_depth, router_min_samples_leaf, router_min_impurity_decrease,
    pair_candidates : how the tree grows, as in ``ClassificationLumardTree``.
    categorical_features : input columns of numeric category codes to one-hot encode (names or
        indices), or lists of input columns that already are the indicator columns of one
        categorical input; DataFrame columns of category, string or object dtype are encoded
        without being named here.
    split_penalty : the price of a split (``lambda_`` of ``Pombrel.Pombrel``): a number >= 0, or
        ``"auto"`` to choose it by validation on five folds of the training rows.
    penalty_scope : ``"tree"`` prices every split at split_penalty times the training samples (as
        cost-complexity pruning does), ``"node"`` at split_penalty times the samples at its node.
    oblique : whether nodes with two children may also route on a sparse linear combination of
        columns (``oblique`` of ``Pombrel.Pombrel``); each column with a non-zero weight costs what
        a split on one column costs.
    n_runs : at most this many refinement sweeps per refinement.
    max_categories : most distinct values a one-hot encoded column may hold.
    random_state : the validation folds of ``"auto"``.
    n_jobs : threads of each refinement (``n_jobs`` of ``Pombrel.Pombrel``; None is 1, -1 every core);
        every value gives the same tree.

    Attributes
    ----------
    tree_ : the refined, compacted ``ClassificationLumardTree``.
    classes_, n_outputs_, feature_importances_, n_features_in_, feature_names_in_ : as in scikit-learn.
    encoding_ : ``FrameEncoding``, how the input columns become the columns of ``tree_``.
    split_penalty_ : the penalty used.
    validation_curve_ : for ``"auto"``, a dict of arrays ``penalties``, ``scores`` (validation
        accuracy) and ``leaves``, each the mean over the folds; None for a given penalty.
    """

    _tree_type = ClassificationLumardTree
    _numeric_targets = False
    _parameter_constraints = {"criterion": [StrOptions(set(_CLASSIFICATION_CRITERIA))], **_TAO_CONSTRAINTS}

    def __init__(self, criterion="gini", *, max_depth=DEFAULT_MAX_DEPTH, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0, split_penalty=AUTO, penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=False,
                 n_runs=10, max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None):
        store_params(self, locals())

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_label = True
        return tags

    @staticmethod
    def _reward_scale(y: np.ndarray, weights: np.ndarray) -> float:
        return 1.0  # a sample earns 1 when it is classified right

    def _strata(self, y: np.ndarray) -> np.ndarray | None:
        # Stratified by class (by combination of classes for several outputs)
        # where every stratum can give a row to each fold.
        _, strata, counts = np.unique(by_output(y).astype(str), axis=0, return_inverse=True, return_counts=True)
        return strata.ravel() if counts.min() >= VALIDATION_FOLDS else None

    @staticmethod
    def _validation_score(tree: Any, rows: _Rows) -> float:
        """Weighted accuracy, averaged over outputs."""
        right = by_output(tree.predict(rows.X)) == by_output(rows.y)
        return float(np.mean(np.average(right, axis=0, weights=rows.weights)))

    @property
    def classes_(self):
        check_is_fitted(self)
        return self.tree_.classes_

    def predict_proba(self, X: Any):
        """Class shares at each sample's leaf of ``tree_``, in the order of ``classes_``."""
        return self._delegate("predict_proba", X)


class TAORegressor(RegressorMixin, _TAOEstimator):
    """A regression tree grown, then refined by TAO, with a split penalty chosen by validation.

    Parameters and attributes are those of ``TAOClassifier``, except that
    criterion is ``"squared_error"`` or ``"absolute_error"``, there are no
    classes, and penalties (given or tried by ``"auto"``) are in units of the
    target's spread: the variance for squared error, the mean absolute
    deviation from the median for absolute error (summed over outputs). The
    validation score is R^2 for squared error and minus the mean absolute
    error for absolute error.
    """

    _tree_type = RegressionLumardTree
    _numeric_targets = True
    _parameter_constraints = {"criterion": [StrOptions(set(_REGRESSION_CRITERIA))], **_TAO_CONSTRAINTS}

    def __init__(self, criterion="squared_error", *, max_depth=DEFAULT_MAX_DEPTH, min_samples_split=2,
                 min_samples_leaf=1, min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2,
                 router_max_depth=0, router_min_samples_leaf=1, router_min_impurity_decrease=0.0,
                 categorical_features=None, pair_candidates=0, split_penalty=AUTO,
                 penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=False, n_runs=10,
                 max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None):
        store_params(self, locals())

    def _reward_scale(self, y: np.ndarray, weights: np.ndarray) -> float:
        """The spread of the targets in reward units, summed over outputs."""
        return target_spread(self.criterion, y, weights)

    def _validation_score(self, tree: Any, rows: _Rows) -> float:
        predictions = by_output(tree.predict(rows.X))
        truth = by_output(rows.y)
        if self.criterion == "squared_error":
            return float(r2_score(truth, predictions, sample_weight=rows.weights))
        return -float(mean_absolute_error(truth, predictions, sample_weight=rows.weights))
