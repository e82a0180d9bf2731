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
from sklearn.utils import check_random_state, check_X_y
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted, validate_data

import Pombrel
from LumardTrees import _selection as selection
from LumardTrees import _class_labels
from LumardTrees._estimators import (
    _CLASSIFICATION_CRITERIA,
    _COMMON_CONSTRAINTS,
    _REGRESSION_CRITERIA,
    CLASS_WEIGHT_CONSTRAINT,
    ClassificationLumardTree,
    IdlePairsWarning,
    RegressionLumardTree,
    TreeTags,
    sample_weights,
    saved_params,
    store_params,
    unchanged_on_failure,
    warn_if_pairs_are_idle,
)
from LumardTrees._estimator_descriptions import (
    BOOLEANS,
    FINITE,
    WHOLE,
    column_entries,
    curve_entry,
    described_estimator,
    read_curve,
    read_encoding,
    read_entry,
    restore_columns,
)
from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES, FrameEncoding
from LumardTrees._persistence import Saveable, plain, saved_type
from LumardTrees._progress import Progress
from LumardTrees._refinement_inputs import by_output
from LumardTrees._samples import SAMPLE_CHECKS, input_columns
from LumardTrees._target_spread import target_spread

AUTO = selection.AUTO
PENALTY_SCOPES = ("node", "tree")
DEFAULT_PENALTY_SCOPE = "tree"
DEFAULT_RUNS = 10

_TAO_CONSTRAINTS = {
    **_COMMON_CONSTRAINTS,
    "max_depth": [StrOptions({AUTO}), Interval(Integral, 1, None, closed="left"), None],
    "split_penalty": [StrOptions({AUTO}), Interval(Real, 0, None, closed="left")],
    "penalty_scope": [StrOptions(set(PENALTY_SCOPES))],
    "oblique": ["boolean", StrOptions({AUTO})],
    "n_runs": [Interval(Integral, 0, None, closed="left")],
    "max_categories": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "n_jobs": [Integral, None],
    "verbose": ["verbose"],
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


class _TAOEstimator(Saveable, TreeTags, BaseEstimator):
    """What both estimators share: parameters, fitting, the penalty choice, delegation to ``tree_``."""

    _tree_type: type

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "tree_")

    # --- fitting -------------------------------------------------------------------------------

    def _tree_params(self, encoding: FrameEncoding, depth: int | None = None) -> dict[str, Any]:
        """This estimator's growth parameters, which every tree parameter but class_weight is, on the columns
        ``encoding`` makes; ``depth`` is the starting depth a search chose. The class weights are in the weights
        of the rows the tree is grown on."""
        params = {name: getattr(self, name) for name in self._tree_type._get_param_names() if name != "class_weight"}
        params["categorical_features"] = encoding.tree_groups() or None
        params["max_depth"] = depth if depth is not None else self._fixed_depth()
        return params

    def _fixed_depth(self) -> int | None:
        """The depth given to the estimator; None when it is chosen."""
        return None if self.max_depth in (AUTO, None) else int(self.max_depth)

    def _grown(self, encoding: FrameEncoding, rows: _Rows, depth: int | None):
        with warnings.catch_warnings():  # fit has said it once already
            warnings.simplefilter("ignore", IdlePairsWarning)
            return self._tree_type(**self._tree_params(encoding, depth)).fit(rows.X, rows.y, rows.weights)

    def _refine(self, tree: Any, rows: _Rows, penalty: float, oblique: bool, paths: Any) -> None:
        """Refine ``tree`` in place at ``penalty``, in reward units (``rows`` as ``for_refinement`` gives them),
        looking oblique paths up in the cache ``paths``."""
        Pombrel.Pombrel(tree, rows.X, rows.y, sample_weight=rows.weights, n_runs=self.n_runs, lambda_=penalty,
                        n_jobs=1 if self.n_jobs is None else self.n_jobs, oblique=oblique,
                        penalty_scope=self.penalty_scope, oblique_cache=paths if oblique else None)

    @unchanged_on_failure
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow a tree on X and y, refine it at the split penalty and keep the compacted result in ``tree_``.

        X may be sparse, or a DataFrame: its columns of pandas category,
        string or object dtype are one-hot encoded (``encoding_`` says how).
        A failed fit leaves the estimator as it was.
        """
        warn_if_pairs_are_idle(self.pair_candidates, self.router_max_leaves, stacklevel=4)
        validate_data(self, X, skip_check_array=True)  # n_features_in_ and feature_names_in_ of the input columns
        X = input_columns(X)
        encoding = FrameEncoding.fit(X, self.categorical_features, self.max_categories)
        X_tree, y = check_X_y(encoding.encode(X), y, multi_output=True, y_numeric=self._numeric_targets,
                              **SAMPLE_CHECKS)
        weights = sample_weights(sample_weight, X_tree, y, getattr(self, "class_weight", None))
        rows = _Rows(X_tree, y, weights)
        scale = self._reward_scale(y, weights)
        progress = Progress(type(self).__name__, self.verbose)
        oblique = selection.tries_oblique(self.oblique, np.count_nonzero(weights), X_tree.shape[1])
        # One fit meets the same node problems again and again: along each path
        # of penalties and on the folds' shared rows.
        paths = Pombrel.ObliquePathCache() if oblique else None
        choice = self._choose(encoding, rows, scale, oblique, paths, progress)
        progress.stage(f"refining a tree of depth {choice.start.depth} on all {len(rows.y)} rows at penalty "
                       f"{choice.penalty:.3g}")
        tree = self._grown(encoding, rows, choice.start.depth)
        refining = rows.for_refinement()
        # The path up to the chosen penalty, as validation followed it: TAO
        # settles where the previous refinement left the tree.
        for penalty in choice.penalties[choice.penalties <= choice.penalty]:
            self._refine(tree, refining, penalty * scale, choice.start.oblique, paths)
        progress.stage("done")
        self.tree_ = tree.compacted(merge_equal_leaves=choice.penalty > 0)
        self.encoding_ = encoding
        self.split_penalty_ = choice.penalty
        self.max_depth_ = choice.start.depth
        self.oblique_ = bool(choice.start.oblique)
        self.validation_score_ = choice.score
        self.validation_curve_ = choice.curve() if self._chooses() else None
        return self

    def _chooses(self) -> bool:
        """Whether the penalty or the depth is chosen by validation."""
        return self.split_penalty == AUTO or self._fixed_depth() is None

    def _choose(self, encoding: FrameEncoding, rows: _Rows, scale: float, oblique: bool, paths: Any,
                progress: Progress) -> selection.Choice:
        """The starting depth and penalty: given, or chosen on validation parts of the rows, with oblique routers
        tried where ``oblique`` allows them."""
        depth, penalty = self._fixed_depth(), self.split_penalty
        carrying = rows.carrying()
        if not self._chooses():
            return selection.Choice(selection.Start(depth, oblique), float(penalty), np.array([float(penalty)]))
        if len(carrying.y) < selection.MIN_ROWS_TO_VALIDATE:
            penalty = selection.SMALL_DATA_PENALTY if penalty == AUTO else float(penalty)
            return selection.Choice(selection.Start(depth or selection.SMALL_DATA_DEPTH, oblique), penalty,
                                    np.array([penalty]))
        penalties = selection.penalty_grid(len(carrying.y)) if penalty == AUTO else np.array([float(penalty)])
        parts = self._validation_parts(carrying)
        progress.stage(f"choosing the tree on {len(parts)} validation part{'s' * (len(parts) > 1)}, "
                       f"{len(penalties)} penalt{'ies' if len(penalties) > 1 else 'y'} per start")

        def grow(start: selection.Start, part: _Rows) -> Any:
            return self._grown(encoding, part, start.depth)

        def refine(tree: Any, part: _Rows, factor: float, oblique: bool) -> None:
            self._refine(tree, part, factor * scale, oblique, paths)

        search = selection.Search(
            grow=grow, refine=refine, score=self._validation_score,
            leaves=_occupied_leaves, depth_of=lambda tree: tree.get_depth(), report=progress.stage,
            halving=selection.halving(len(carrying.y)))
        oblique_depths = selection.oblique_ladder(depth) if oblique else []
        return search.run(parts, penalties, selection.depth_ladder(depth), oblique_depths)

    def _validation_parts(self, rows: _Rows) -> list[tuple[_Rows, _Rows]]:
        """Five folds of the rows, or one held-out part of large data (stratified for classification)."""
        # Imported here, not with the package: they bring SciPy's statistics, 45 MB.
        from sklearn.model_selection import (
            RepeatedKFold,
            RepeatedStratifiedKFold,
            ShuffleSplit,
            StratifiedShuffleSplit,
        )

        strata = self._strata(rows.y)
        random_state = check_random_state(self.random_state)
        if selection.holdout_split(len(rows.y)):
            kind = ShuffleSplit if strata is None else StratifiedShuffleSplit
            splitter = kind(n_splits=1, test_size=selection.HOLDOUT_SHARE, random_state=random_state)
        else:
            kind = RepeatedKFold if strata is None else RepeatedStratifiedKFold
            splitter = kind(n_splits=selection.VALIDATION_FOLDS, n_repeats=selection.repeats(len(rows.y)),
                            random_state=random_state)
        return [(rows.take(np.sort(fitting)).for_refinement(), rows.take(np.sort(validation)))
                for fitting, validation in splitter.split(rows.X, strata)]

    def _strata(self, y: np.ndarray) -> np.ndarray | None:
        return None

    # --- prediction and inspection ------------------------------------------------------------

    def _tree_input(self, X: Any) -> Any:
        check_is_fitted(self)
        X = input_columns(X)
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
        parameters, the input columns (``"encoding"``, ``"feature_names"``) and the choice of penalty and depth."""
        check_is_fitted(self)
        return {
            **self.tree_.to_dict(),
            "type": type(self).__name__,
            "params": plain(saved_params(self)),
            **column_entries(self),
            "split_penalty": self.split_penalty_,
            "max_depth": self.max_depth_,
            "oblique": self.oblique_,
            "validation_score": self.validation_score_,
            "validation_curve": curve_entry(self.validation_curve_),
        }

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        """The fitted estimator that ``description`` (from ``to_dict``) describes; ValueError naming the first
        malformed entry."""
        estimator = described_estimator(cls, description)
        encoding = read_encoding(description)
        inner = {key: value for key, value in description.items() if key not in _OWN_ENTRIES}
        depth = read_entry(description, "max_depth", WHOLE)
        estimator.tree_ = cls._tree_type.from_dict(
            {**inner, "type": cls._tree_type.__name__, "params": estimator._tree_params(encoding, depth)})
        restore_columns(estimator, description, encoding, estimator.tree_.n_features_in_)
        estimator.split_penalty_ = float(read_entry(description, "split_penalty", FINITE, required=True, minimum=0))
        # Files from before the depth was chosen hold none: the depth given, or the tree's own.
        estimator.max_depth_ = depth or estimator._fixed_depth() or estimator.tree_.get_depth()
        # Files from before oblique="auto" hold none: oblique was then a boolean parameter.
        oblique = read_entry(description, "oblique", BOOLEANS)
        estimator.oblique_ = estimator.oblique is True if oblique is None else oblique
        estimator.validation_score_ = read_entry(description, "validation_score", FINITE)
        estimator.validation_curve_ = read_curve(description, "validation_curve", _CURVE_KINDS, _EARLIER_CURVE_KEYS)
        return estimator


def _occupied_leaves(tree: Any, rows: _Rows) -> int:
    """The leaves that hold some of ``rows``: after a refinement at a penalty, those of its compacted form."""
    return len(np.unique(tree._apply(rows.X)))


_OWN_ENTRIES = ("encoding", "feature_names", "split_penalty", "max_depth", "oblique", "validation_score",
                "validation_curve")
# The curve's entries and what each holds; files from before the depth was chosen hold the first three.
_CURVE_KINDS = {"penalties": FINITE, "scores": FINITE, "leaves": FINITE, "depths": WHOLE, "oblique": BOOLEANS,
                "parts": WHOLE}
_EARLIER_CURVE_KEYS = ("penalties", "scores", "leaves")


@saved_type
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
        a split on one column costs. When the tree is chosen by validation, True tries oblique
        routers on shallow starting depths beside the axis-aligned search and keeps them only
        where they validate better. ``"auto"`` is True on data of up to 200,000 cells (training
        rows that carry weight times encoded columns) and False beyond, where the oblique search
        would cost several times a fit that already takes tens of seconds.
    n_runs : at most this many refinement sweeps per refinement.
    max_categories : most distinct values a one-hot encoded column may hold.
    random_state : the validation folds of ``"auto"``.
    n_jobs : threads of each refinement (``n_jobs`` of ``Pombrel.Pombrel``; None is 1, -1 every core);
        every value gives the same tree.
    class_weight : None, ``"balanced"``, a dict of class label -> weight, or for several outputs a list of
        those, one per output: as in scikit-learn's trees, a sample weighs its ``sample_weight`` times the
        weight of its class (the product over outputs), in growth, refinement and validation alike.

    Attributes
    ----------
    tree_ : the refined, compacted ``ClassificationLumardTree``.
    classes_, n_outputs_, feature_importances_, n_features_in_, feature_names_in_ : as in scikit-learn.
    encoding_ : ``FrameEncoding``, how the input columns become the columns of ``tree_``.
    split_penalty_ : the penalty used.
    max_depth_ : the depth the tree was grown to before refinement.
    oblique_ : whether the refinement of ``tree_`` allowed oblique routers.
    validation_score_ : the mean validation accuracy of the choice; None when nothing was validated.
    validation_curve_ : when the penalty or the depth is chosen, a dict of arrays with one entry per
        (start, penalty) validated: ``depths``, ``oblique``, ``penalties``, ``scores`` (validation
        accuracy) and ``leaves``, means over the validation parts, and ``parts``, how many; None
        when both are given.
    """

    _tree_type = ClassificationLumardTree
    _numeric_targets = False
    _parameter_constraints = {"criterion": [StrOptions(set(_CLASSIFICATION_CRITERIA))], **_TAO_CONSTRAINTS,
                              "class_weight": CLASS_WEIGHT_CONSTRAINT}

    def __init__(self, criterion="gini", *, max_depth=AUTO, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0, split_penalty=AUTO, penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=AUTO,
                 n_runs=DEFAULT_RUNS, max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None, verbose=0,
                 class_weight=None):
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
        return strata.ravel() if counts.min() >= selection.VALIDATION_FOLDS else None

    @staticmethod
    def _validation_score(tree: Any, rows: _Rows) -> float:
        """Weighted accuracy, averaged over outputs."""
        # The native prediction: the search's rows were checked once, in fit.
        predicted = _class_labels.decode(tree._label_arrays(), tree._predict(rows.X))
        right = predicted == by_output(rows.y)
        return float(np.mean(np.average(right, axis=0, weights=rows.weights)))

    @property
    def classes_(self):
        check_is_fitted(self)
        return self.tree_.classes_

    def predict_proba(self, X: Any):
        """Class shares at each sample's leaf of ``tree_``, in the order of ``classes_``."""
        return self._delegate("predict_proba", X)


@saved_type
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

    def __init__(self, criterion="squared_error", *, max_depth=AUTO, min_samples_split=2,
                 min_samples_leaf=1, min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2,
                 router_max_depth=0, router_min_samples_leaf=1, router_min_impurity_decrease=0.0,
                 categorical_features=None, pair_candidates=0, split_penalty=AUTO,
                 penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=AUTO, n_runs=DEFAULT_RUNS,
                 max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None, verbose=0):
        store_params(self, locals())

    def _reward_scale(self, y: np.ndarray, weights: np.ndarray) -> float:
        """The spread of the targets in reward units, summed over outputs."""
        return target_spread(self.criterion, y, weights)

    def _validation_score(self, tree: Any, rows: _Rows) -> float:
        """R^2 for squared error, minus the mean absolute error for absolute error (both averaged over outputs,
        as scikit-learn's metrics average them).

        Computed here rather than by ``r2_score``, whose input checks take about 0.7 ms a call: the search scores
        hundreds of points, and on small data that would cost half the fit."""
        predictions = tree._predict(rows.X)  # native: the search's rows were checked once, in fit
        truth = by_output(np.asarray(rows.y, dtype=np.float64))
        if self.criterion == "absolute_error":
            return -float(np.mean(np.average(np.abs(truth - predictions), axis=0, weights=rows.weights)))
        residual = np.average((truth - predictions) ** 2, axis=0, weights=rows.weights)
        spread = np.average((truth - np.average(truth, axis=0, weights=rows.weights)) ** 2, axis=0,
                            weights=rows.weights)
        # A constant target scores 1 when it is predicted exactly and 0 otherwise, as in r2_score.
        with np.errstate(divide="ignore", invalid="ignore"):
            r2 = np.where(spread > 0, 1.0 - residual / spread, np.where(residual == 0, 1.0, 0.0))
        return float(np.mean(r2))
