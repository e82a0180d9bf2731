"""TAOForestClassifier and TAOForestRegressor: bagged trees, each grown on its own draw of the rows and refined
by TAO, their predictions averaged.

The forest only draws, dispatches and averages. It learns from the distinct
rows of its sample, a row's copies merged into one row of their summed weight,
so that a weight of k is k copies (``LumardTrees._forest_draws``). Every tree
is a ClassificationLumardTree or RegressionLumardTree grown on the rows its
seed draws, the counts being weights (growth copies nothing), refined by
``Pombrel.Pombrel`` on the rows that carry weight at a small split penalty
(forests want trees of low bias; averaging removes the variance) and
compacted. A tree's statistics are those of its draw: a classification tree's
class weights are the weights drawn (whole numbers for whole sample weights),
a regression tree's leaves count the distinct rows drawn. The seeds are drawn up
front from ``random_state``, so every ``n_jobs`` and every joblib backend
builds the same forest, and out-of-bag rows are drawn again from them rather
than kept.

Trees are built by joblib on threads unless a backend is configured (a Dask
cluster, say): growth and refinement hold the interpreter lock only between
steps, threads share X and the trees they build where processes need them
sent, and two worker processes were slower than two threads on the benchmark's
synthetic set (bench/results.md).
"""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass, replace
from numbers import Integral, Real
from typing import Any, Callable

import numpy as np
from joblib import Parallel, delayed
from scipy.sparse import csr_matrix
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.class_weight import compute_class_weight, compute_sample_weight
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from LumardTrees import _class_labels
from LumardTrees._estimator_descriptions import (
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
from LumardTrees._estimators import (
    _CLASSIFICATION_CRITERIA,
    _COMMON_CONSTRAINTS,
    _REGRESSION_CRITERIA,
    ClassificationLumardTree,
    RegressionLumardTree,
    TreeTags,
    log_of,
    saved_params,
    store_params,
    unchanged_on_failure,
)
from LumardTrees._encoded_input import EncodedInput
from LumardTrees._forest_draws import DistinctRows, Draws, row_keys
from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES, FrameEncoding
from LumardTrees._outputs import by_output
from LumardTrees._persistence import Saveable, plain, saved_type, shown, written_version
from LumardTrees._progress import Progress
from LumardTrees._refinement import (
    COARSE_OBLIQUE_PATH,
    CONSTANT,
    DEFAULT_OBLIQUE_SAMPLE_ROWS,
    LINEAR,
    Refinement,
    Rows,
    check_leaf_model,
    reward_unit,
    weighted_accuracy,
)
from LumardTrees._selection import DEPTH_LADDER
from LumardTrees._tao_estimators import AUTO, PENALTY_SCOPES

DEFAULT_N_ESTIMATORS = 100
# Depths "auto" tries, shallowest first: the estimators' ladder up to the depth where a forest's trees, which
# averaging frees of their variance, stop paying for their cost.
AUTO_DEPTHS = tuple(depth for depth in DEPTH_LADDER if depth <= 10)
# Trees per depth that "auto" scores out of bag; the forest keeps those of the chosen depth.
PILOT_TREES = 10
DEFAULT_SPLIT_PENALTY = 1e-5
DEFAULT_N_RUNS = 2
DEFAULT_PENALTY_SCOPE = "node"
# A forest averages its trees, so each oblique router need not be the exact
# point of its node's L1 path: coarse paths halve the fit, for the same
# out-of-bag scores.
DEFAULT_OBLIQUE_POINTS = dict(COARSE_OBLIQUE_PATH)["oblique_points"]
DEFAULT_OBLIQUE_TOLERANCE = dict(COARSE_OBLIQUE_PATH)["oblique_tolerance"]
# The forests tell how far the building has come about this many times.
PROGRESS_LINES = 10
_MAX_SEED = np.iinfo(np.int32).max
_FEATURE_SHARES = {"sqrt": math.sqrt, "log2": math.log2}

_FOREST_CONSTRAINTS = {
    "n_estimators": [Interval(Integral, 1, None, closed="left")],
    "max_depth": [StrOptions({AUTO}), *_COMMON_CONSTRAINTS["max_depth"]],
    "min_samples_leaf": _COMMON_CONSTRAINTS["min_samples_leaf"],
    "max_samples": [None, Interval(RealNotInt, 0.0, 1.0, closed="right"), Interval(Integral, 1, None, closed="left")],
    "max_features": [None, StrOptions(set(_FEATURE_SHARES)), Interval(RealNotInt, 0.0, 1.0, closed="right"),
                     Interval(Integral, 1, None, closed="left")],
    "bootstrap": ["boolean"],
    "oblique": ["boolean"],
    "oblique_points": [Interval(Integral, 2, None, closed="left")],
    "oblique_tolerance": [Interval(Real, 0.0, 1.0, closed="neither")],
    "oblique_sample_rows": [Interval(Integral, 2, None, closed="left"), None],
    "max_oblique_features": [Interval(Integral, 1, None, closed="left"), None],
    "split_penalty": [Interval(Real, 0, None, closed="left")],
    "penalty_scope": [StrOptions(set(PENALTY_SCOPES))],
    "n_runs": [Interval(Integral, 0, None, closed="left")],
    "oob_score": ["boolean"],
    "warm_start": ["boolean"],
    "categorical_features": _COMMON_CONSTRAINTS["categorical_features"],
    "max_categories": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "n_jobs": [Integral, None],
    "verbose": ["verbose"],
}


class _Building:
    """The trees a forest's fit builds, told as one count: every tenth or so of each batch, numbered among the
    trees planned so far (pilots of the depths "auto" will still try, then the forest's own), with the time left
    estimated from the depths of the trees built and planned."""

    def __init__(self, progress: Progress, own: int):
        self._progress = progress
        self._own = own  # the trees this fit adds to the forest, the pilots it keeps included
        self._built = 0
        self._work = 0  # depths of the trees built
        self._batch = (0, 1, None)  # size and depth of the batch being built, pilot trees planned after it

    @staticmethod
    def forest_trees(depth: int, pilots: int) -> Callable[[int, int], str]:
        """How the batch of the forest's own trees is told, ``pilots`` of them kept from the depth search."""
        kept = f" ({pilots} of them pilots)" if pilots else ""
        return lambda built, of: f"{built + pilots} of {of + pilots} trees of depth {depth} built{kept}"

    def begin(self, count: int, depth: int, more_pilots: int | None) -> None:
        """A batch of ``count`` trees of ``depth`` begins: pilots, with at least ``more_pilots`` to follow, or
        (None) the forest's own."""
        self._batch = (count, depth, more_pilots)

    def built(self, in_batch: int, what: Callable[[int, int], str]) -> None:
        count, depth, more_pilots = self._batch
        self._built += 1
        self._work += depth
        if in_batch % max(1, math.ceil(count / PROGRESS_LINES)) and in_batch != count:
            return
        # Pilots of the chosen depth stay in the forest, so the forest still needs own - count trees after them.
        future = count - in_batch + (0 if more_pilots is None else more_pilots + self._own - count)
        self._progress.stage(self._built, self._built + future, self._work / (self._work + future * depth),
                             what(in_batch, count))

    def note(self, text: str) -> None:
        self._progress.note(text)


@dataclass(frozen=True)
class _TreeRecipe:
    """What the trees of one fit share: how each is drawn, grown and refined."""

    tree_type: type
    tree_params: dict[str, Any]
    draws: Draws
    penalty: float  # lambda_ of the refinement, in reward units
    oblique: bool
    refinement: Refinement
    balanced_subsample: bool
    linear: bool = False  # whether the leaves are linear models

    @property
    def depth(self) -> int:
        """The trees' depth limit, the deepest rung for none: what one tree costs beside another of the fit."""
        return self.tree_params["max_depth"] or DEPTH_LADDER[-1]

    @property
    def keeps_weights(self) -> bool:
        """Whether the trees keep the weights of their rows (class weights) rather than counts."""
        return issubclass(self.tree_type, ClassificationLumardTree)

    def at_depth(self, depth: int | None) -> _TreeRecipe:
        return replace(self, tree_params={**self.tree_params, "max_depth": depth})

    def counts(self, keys: np.ndarray, weights: np.ndarray, seed: int) -> np.ndarray:
        counts = self.draws.counts(keys, seed)
        # A draw that leaves no weight (it happens on a handful of rows) takes every row once.
        return counts if np.any(counts * weights > 0) else np.ones_like(counts)

    def build(self, X: np.ndarray, y: np.ndarray, weights: np.ndarray, keys: np.ndarray, seed: int):
        """The compacted tree of ``seed``."""
        tree_weights = weights * self.counts(keys, weights, seed)
        if self.balanced_subsample:
            tree_weights = tree_weights * _balanced(y, tree_weights)
        rows = Rows(_hidden(X, self.draws.hidden_columns(seed)), y, tree_weights)
        # Refinement reads a copy of the rows that carry weight: over the whole X, the third of the rows a
        # bootstrap leaves out would make it half as slow again.
        drawn = rows.carrying()
        # A classification tree grows on every row, so that it knows every class; a regression tree, which counts
        # the rows it holds, on the rows drawn (rows of weight 0 move no split either way), so that its leaves
        # count those alike whether refinement recounted them or not.
        grown = rows if self.keeps_weights else drawn
        tree = self.tree_type(**self.tree_params).fit(grown.X, grown.y, grown.weights.astype(np.float32))
        self.refinement.refine(tree, drawn.for_refinement(), self.penalty, self.oblique, linear=self.linear)
        tree = tree.compacted(merge_equal_leaves=self.penalty > 0)
        if self.keeps_weights:
            _restate_class_weights(tree, drawn)
        return tree


def _restate_class_weights(tree: Any, rows: Rows) -> None:
    """Sets the class weights of every node of the classification ``tree`` to the weight per class that ``rows``,
    those drawn, bring it.

    Refined, a tree keeps the class weights of the weights refinement read, scaled to a mean of 1 (those of the
    growth when it changed nothing). Restated, they are the weights drawn at every node, whole numbers for whole
    sample weights. The tree routes as it did; its class probabilities move by the rounding of the scaled
    weights only.
    """
    visits = tree.decision_path(rows.X).T  # (nodes, rows): 1 where a row passes through a node
    per_output = [(visits @ _weighted_classes(column, labels, rows.weights)).toarray()
                  for labels, column in zip(tree._label_arrays(), by_output(rows.y).T)]
    native = tree._to_dict()
    for node in native["nodes"]:
        node["class_weights"] = [output[node["id"]].tolist() for output in per_output]
    tree._restore(native)


def _weighted_classes(column: np.ndarray, labels: np.ndarray, weights: np.ndarray) -> csr_matrix:
    """(rows, classes): each row's weight in the column of its class, the class of label ``labels[k]`` being k."""
    rows = np.arange(len(column))
    return csr_matrix((weights, (rows, _class_labels.class_numbers(column, labels))), shape=(len(column), len(labels)))


def _balanced(y: np.ndarray, weights: np.ndarray) -> np.ndarray:
    """Per row, the class weights of scikit-learn's ``"balanced"`` (their product over outputs), the rows counted
    by their weight: the classes that weigh nothing count for nothing, and their rows get 0."""
    carrying = weights > 0
    factors = []
    for labels in by_output(y).T:
        classes, class_of_row = np.unique(labels, return_inverse=True)
        present = np.unique(labels[carrying])
        of_class = np.zeros(len(classes))
        of_class[np.searchsorted(classes, present)] = compute_class_weight(
            "balanced", classes=present, y=labels[carrying], sample_weight=weights[carrying])
        factors.append(of_class[class_of_row])
    return np.prod(factors, axis=0, dtype=np.float64)


def _hidden(X: np.ndarray, columns: np.ndarray) -> np.ndarray:
    """X with ``columns`` missing throughout, which no router can split on."""
    if columns.size == 0:
        return X
    hidden = X.copy()
    hidden[:, columns] = np.nan
    return hidden


def _rows(X: np.ndarray, rows: np.ndarray) -> np.ndarray:
    return X if rows.size == X.shape[0] else np.ascontiguousarray(X[rows])


class _TAOForest(EncodedInput, Saveable, TreeTags, BaseEstimator):
    """What both forests share: parameters, drawing and dispatching the trees, averaging, saving."""

    _tree_type: type

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "estimators_")

    # --- fitting -------------------------------------------------------------------------------

    def _tree_params(self, encoding: FrameEncoding, depth: int | None) -> dict[str, Any]:
        """The growth parameters of every tree, on the columns ``encoding`` makes."""
        return {"criterion": self.criterion, "max_depth": depth, "min_samples_leaf": self.min_samples_leaf,
                "categorical_features": encoding.tree_groups() or None}

    def _draws(self, encoding: FrameEncoding, weights: np.ndarray) -> Draws:
        """How the trees draw the distinct rows of ``weights``; a whole ``max_samples`` counts those that carry
        weight, so that neither copies nor rows of weight 0 change the rate."""
        rate = 1.0 if self.max_samples is None else self.max_samples
        if isinstance(rate, Integral):
            rate /= np.count_nonzero(weights)
        return Draws(self.bootstrap, float(rate), self._kept_inputs(len(encoding.columns)), encoding.input_of())

    def _kept_inputs(self, n_inputs: int) -> int | None:
        share = self.max_features
        if share is None:
            return None
        if isinstance(share, str):
            return max(1, int(_FEATURE_SHARES[share](n_inputs)))
        if isinstance(share, Integral):
            if share > n_inputs:
                raise ValueError(f"max_features={share} is more than the {n_inputs} input columns")
            return int(share)
        return max(1, int(share * n_inputs))

    def _recipe(self, encoding: FrameEncoding, y: np.ndarray, weights: np.ndarray) -> _TreeRecipe:
        refinement = Refinement(self.n_runs, self.penalty_scope, oblique_path=(
            ("oblique_points", self.oblique_points), ("oblique_tolerance", self.oblique_tolerance)),
            oblique_sample_rows=self.oblique_sample_rows, max_oblique_features=self.max_oblique_features)
        return _TreeRecipe(self._tree_type, self._tree_params(encoding, None), self._draws(encoding, weights),
                           self.split_penalty * reward_unit(self.criterion, y, weights), self.oblique, refinement,
                           getattr(self, "class_weight", None) == "balanced_subsample", self._linear_leaves())

    def _linear_leaves(self) -> bool:
        """Whether the trees' leaves are linear models."""
        return False

    def _kept_trees(self) -> list[Any]:
        """The trees a warm start keeps; ValueError when n_estimators would drop some."""
        if not (self.warm_start and hasattr(self, "estimators_")):
            return []
        if self.n_estimators < len(self.estimators_):
            raise ValueError(f"n_estimators={self.n_estimators} must not be below len(estimators_)="
                             f"{len(self.estimators_)} when warm_start is True")
        if self.n_estimators == len(self.estimators_):
            warnings.warn("Warm-start fitting without increasing n_estimators does not fit new trees.",
                          UserWarning, stacklevel=3)
        return self.estimators_

    @unchanged_on_failure
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Build the trees on X and y: ``n_estimators`` of them, or those a warm start adds.

        X may be sparse, or a DataFrame: its columns of pandas category,
        string or object dtype are one-hot encoded (``encoding_`` says how). A
        sample weight of k stands for k copies of the row, and a row of weight 0
        for no row at all (its out-of-bag estimate is that of the trees that
        drew no weight of it: all of them, unless it is a copy of a row that
        weighs something). A warm start keeps the encoding and the depth of the
        first fit. A failed fit leaves the forest as it was.
        """
        kept = self._kept_trees()
        encoding, X_tree, y = self._fit_input(X, y, keep_encoding=bool(kept))
        sample_weight = _check_sample_weight(sample_weight, X_tree, dtype=np.float64, ensure_non_negative=True)
        self._single_output = y.ndim == 1
        targets = self._keyed_targets(y)
        keys = row_keys(X_tree, targets)
        distinct = DistinctRows.of(X_tree, targets, sample_weight, keys)
        y = distinct.take(y)
        # Class weights may leave no row any weight, which scikit-learn refuses as it refuses such sample weights.
        weights = _check_sample_weight(distinct.weights * self._class_weights(y, distinct.weights), y)
        data = (distinct.take(X_tree), y, weights, distinct.take(keys))
        recipe = self._recipe(encoding, y, weights)
        if (self.oob_score or self.max_depth == AUTO) and not recipe.draws.leaves_out_rows():
            raise ValueError("out-of-bag scores (oob_score=True, max_depth='auto') need trees that leave rows out: "
                             "bootstrap=True or max_samples below the number of rows")
        # Drawn whole every time, so that a warm start to n trees builds the trees a fit of n would.
        seeds = check_random_state(self.random_state).randint(_MAX_SEED, size=self.n_estimators)[len(kept):]
        pilots: list[Any] = []
        building = _Building(Progress(type(self).__name__, self.verbose), self.n_estimators - len(kept))
        if kept:
            depth = self.max_depth_ if self.max_depth == AUTO else self.max_depth
        elif self.max_depth == AUTO:
            depth, self.depth_curve_, pilots = self._chosen_depth(recipe, data, seeds[:PILOT_TREES], building)
        else:
            depth, self.depth_curve_ = self.max_depth, None
        recipe = recipe.at_depth(depth)
        self.estimators_ = [*kept, *pilots, *self._built(recipe, data, seeds[len(pilots):], building,
                                                         _Building.forest_trees(depth, len(pilots)))]
        self.estimator_seeds_ = np.concatenate([self.estimator_seeds_ if kept else [], seeds]).astype(np.int64)
        self.encoding_ = encoding
        self.max_depth_ = depth
        self._name_trees()
        if self.oob_score:
            means = self._out_of_bag_means(self.estimators_, self.estimator_seeds_, recipe, data)
            if np.isnan(means[0][:, 0]).any():
                warnings.warn("Some inputs do not have OOB scores. This probably means too few trees were used to "
                              "compute any reliable OOB estimates.", UserWarning, stacklevel=3)
            self.oob_score_ = self._out_of_bag_score(self.estimators_, y, data[2], means)
            self._set_out_of_bag_outputs([m[distinct.of_row] for m in means])
        return self

    def _name_trees(self) -> None:
        """Names the columns of every tree as ``encoding_`` names them, when the input columns have names: what
        the trees show (``export_text(forest.estimators_[i])``) reads as the forest's columns."""
        if hasattr(self, "feature_names_in_"):
            names = np.asarray(self.encoding_.feature_names(), dtype=object)
            for tree in self.estimators_:
                tree.feature_names_in_ = names

    def _built(self, recipe: _TreeRecipe, data: tuple[np.ndarray, ...], seeds: np.ndarray, building: _Building,
               what: Callable[[int, int], str], more_pilots: int | None = None) -> list[Any]:
        """The trees of ``seeds``, built by joblib and told to ``building`` as ``what(built, of)`` says; pilots
        when ``more_pilots`` (the pilot trees planned after them) is given."""
        trees = []
        building.begin(len(seeds), recipe.depth, more_pilots)
        for tree in Parallel(n_jobs=self.n_jobs, prefer="threads", return_as="generator")(
                delayed(recipe.build)(*data, int(seed)) for seed in seeds):
            trees.append(tree)
            building.built(len(trees), what)
        return trees

    def _chosen_depth(self, recipe: _TreeRecipe, data: tuple[np.ndarray, ...], seeds: np.ndarray,
                      building: _Building) -> tuple[int, dict[str, np.ndarray], list[Any]]:
        """The depth whose pilot trees (those of ``seeds``) score best out of bag, the curve of scores and the
        pilot trees of that depth, which the forest keeps.

        Depths are tried in increasing order while the score improves: the
        shallower tree wins a tie, and deep trees, the costly ones, are built
        only when the data reward them.
        """
        tried: list[tuple[int, float]] = []
        best: tuple[int, float, list[Any]] | None = None
        for depth in AUTO_DEPTHS:
            at_depth = recipe.at_depth(depth)
            # A depth is chosen against the next one, so the first is followed by at least one more.
            trees = self._built(at_depth, data, seeds, building,
                                lambda built, of, depth=depth: f"{built} of {of} pilot trees of depth {depth} built",
                                more_pilots=len(seeds) if best is None else 0)
            means = self._out_of_bag_means(trees, seeds, at_depth, data)
            score = self._out_of_bag_score(trees, data[1], data[2], means)
            building.note(f"max_depth='auto': {len(trees)} pilot trees of depth {depth} score {score:.4f} out of bag")
            tried.append((depth, score))
            if best is not None and not score > best[1]:
                break
            best = (depth, score, trees)
        depths, scores = zip(*tried)
        return best[0], {"depths": np.array(depths), "scores": np.array(scores)}, best[2]

    def _out_of_bag_means(self, trees: list[Any], seeds: np.ndarray, recipe: _TreeRecipe,
                          data: tuple[np.ndarray, ...]) -> list[np.ndarray]:
        """Per output, the mean outputs of the trees that left each row out (drew no weight of it: every tree
        leaves a row of weight 0 out); NaN for a row no tree left out."""
        X, _, weights, keys = data
        totals = [np.zeros((X.shape[0], o.shape[1])) for o in self._tree_outputs(trees[0], X[:1])]
        hits = np.zeros(X.shape[0])
        for tree, seed in zip(trees, seeds):
            rows = np.flatnonzero(recipe.counts(keys, weights, int(seed)) * weights == 0)
            if rows.size:
                for total, output in zip(totals, self._tree_outputs(tree, _rows(X, rows))):
                    total[rows] += output
                hits[rows] += 1
        with np.errstate(invalid="ignore", divide="ignore"):
            return [total / np.where(hits > 0, hits, np.nan)[:, np.newaxis] for total in totals]

    # --- prediction and inspection ------------------------------------------------------------

    def _mean_outputs(self, X: Any) -> list[np.ndarray]:
        """Per output, the trees' outputs (class probabilities, or values) averaged."""
        X = self._tree_input(X)  # checked once for all the trees, whose native parts read it
        totals = self._tree_outputs(self.estimators_[0], X)
        for tree in self.estimators_[1:]:
            for total, output in zip(totals, self._tree_outputs(tree, X)):
                total += output
        return [total / len(self.estimators_) for total in totals]

    def apply(self, X: Any) -> np.ndarray:
        """Id of the leaf each sample reaches in each tree, (n_samples, n_estimators)."""
        X = self._tree_input(X)
        return np.column_stack([tree._apply(X) for tree in self.estimators_])

    @property
    def n_outputs_(self) -> int:
        check_is_fitted(self)
        return self.estimators_[0].n_outputs_

    @property
    def feature_importances_(self) -> np.ndarray:
        """The trees' importances averaged, those of a one-hot group summed onto its input column, normalised."""
        check_is_fitted(self)
        mean = np.mean([tree.feature_importances_ for tree in self.estimators_], axis=0)
        importances = np.bincount(self.encoding_.input_of(), weights=mean, minlength=len(self.encoding_.columns))
        total = importances.sum()
        return importances / total if total > 0 else importances

    # --- saving --------------------------------------------------------------------------------

    def to_dict(self) -> dict[str, Any]:
        """The fitted forest as plain data: this forest's type and parameters, every tree's native part
        (``"tree": {"estimators": [...]}``), what the trees share (their class labels), the input columns
        (``"encoding"``, ``"feature_names"``), the trees' seeds and the out-of-bag score."""
        check_is_fitted(self)
        shared = self.estimators_[0].to_dict()
        return {
            "format_version": written_version(tree.structure for tree in self.estimators_),
            "type": type(self).__name__,
            "params": plain(saved_params(self)),
            "single_output": self._single_output,
            **({"classes": shared["classes"]} if "classes" in shared else {}),
            "tree": {"estimators": [shared["tree"], *(tree.to_dict()["tree"] for tree in self.estimators_[1:])]},
            **column_entries(self),
            "seeds": self.estimator_seeds_.tolist(),
            "max_depth": self.max_depth_,
            "depth_curve": curve_entry(self.depth_curve_),
            "oob_score": getattr(self, "oob_score_", None),
        }

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        """The fitted forest that ``description`` (from ``to_dict``) describes; ValueError naming the first
        malformed entry."""
        forest = described_estimator(cls, description)
        encoding = read_encoding(description)
        natives = description["tree"].get("estimators")
        seeds = description.get("seeds")
        if not isinstance(natives, list) or not natives:
            raise ValueError(f"tree description: tree.estimators: expected a non-empty list; got {shown(natives)}")
        if not isinstance(seeds, list) or len(seeds) != len(natives) or \
                not all(isinstance(seed, int) and not isinstance(seed, bool) and 0 <= seed < _MAX_SEED
                        for seed in seeds):
            raise ValueError(f"tree description: seeds: expected one whole number in [0, {_MAX_SEED}) per tree; got "
                             f"{shown(seeds)}")
        depth = read_entry(description, "max_depth", WHOLE)
        shared = {"format_version": description["format_version"], "type": cls._tree_type.__name__,
                  "params": forest._tree_params(encoding, depth), "single_output": description["single_output"],
                  **({"classes": description["classes"]} if "classes" in description else {})}
        forest.estimators_ = [cls._tree_type.from_dict({**shared, "tree": native}) for native in natives]
        restore_columns(forest, description, encoding, forest.estimators_[0].n_features_in_)
        forest._name_trees()
        forest._check_trees_agree()
        forest.estimator_seeds_ = np.asarray(seeds, dtype=np.int64)
        forest.max_depth_ = forest.estimators_[0].max_depth
        forest.depth_curve_ = read_curve(description, "depth_curve", _DEPTH_CURVE_KINDS)
        forest._single_output = description["single_output"]
        oob = read_entry(description, "oob_score", FINITE)
        if oob is not None:
            forest.oob_score_ = float(oob)
        return forest

    def _check_trees_agree(self) -> None:
        """ValueError unless every tree reads as many columns and gives as many outputs as the first."""
        first = self.estimators_[0]
        for k, tree in enumerate(self.estimators_[1:], start=1):
            if (tree.n_features_in_, tree.n_outputs_) != (first.n_features_in_, first.n_outputs_):
                raise ValueError(f"tree description: tree.estimators[{k}]: reads {tree.n_features_in_} columns "
                                 f"and gives {tree.n_outputs_} outputs, the first tree {first.n_features_in_} and "
                                 f"{first.n_outputs_}")


_DEPTH_CURVE_KINDS = {"depths": WHOLE, "scores": FINITE}


@saved_type
class TAOForestClassifier(ClassifierMixin, _TAOForest):
    """A forest of classification trees, each grown on a bootstrap draw of the rows and refined by TAO.

    Parameters
    ----------
    n_estimators : the number of trees.
    criterion, min_samples_leaf : how each tree grows, as in ``ClassificationLumardTree``.
    max_depth : the depth of every tree, or ``"auto"`` to choose it out of bag: ten pilot trees are
        built at each depth of 2, 3, 4, 6, 8 and 10 in turn while their out-of-bag score improves,
        and the forest keeps those of the depth chosen.
    max_samples : the rows each tree draws: None as many as there are rows, a float that share of
        them, an int that many (in expectation) of the distinct rows that carry weight.
    max_features : the input columns each tree learns from, drawn per tree: None all, ``"sqrt"`` or
        ``"log2"`` of their number, a float that share, an int that many. A one-hot encoded column
        counts as one.
    bootstrap : whether rows are drawn with replacement (a Poisson count per row) or kept or left
        out at the rate of max_samples.
    oblique : whether nodes with two children may also route on a sparse linear combination of columns.
    oblique_points, oblique_tolerance : the points of each node's L1 path of oblique routers and how
        exactly each is solved (as in ``Pombrel.Pombrel``, whose defaults are 20 and 1e-7): a forest
        averages its trees, so coarser paths, which cost half as much, serve as well.
    oblique_sample_rows, max_oblique_features : the sample of a large node's care rows its path is
        solved on, and the most columns one weighted sum may weigh, as in ``TAOClassifier``.
    split_penalty : the price of a split (``lambda_`` of ``Pombrel.Pombrel``, priced by the rows a
        tree learns from); small, since averaging removes what small penalties leave of variance,
        but above 0, so that splits that earn nothing go.
    penalty_scope : ``"node"`` prices a split by the rows at its node, ``"tree"`` by all the rows
        the tree learns from (``penalty_scope`` of ``Pombrel.Pombrel``). ``"node"``, where the TAO
        estimators price by the tree: a forest wants deep trees of low bias, and a split deep in the
        tree, where few rows arrive, should cost little; a single tree wants few splits anywhere.
    n_runs : at most this many refinement sweeps per tree: 2, where the TAO estimators make 10 for
        their one final tree, since a forest's hundred trees are averaged and the first sweeps make
        most of each tree's gain (bench/results.md, "What each choice does").
    oob_score : whether to score every row by the trees that left it out (``oob_score_``,
        ``oob_decision_function_``).
    warm_start : whether ``fit`` keeps the trees it has and adds trees up to n_estimators.
    class_weight : None, ``"balanced"``, ``"balanced_subsample"`` (balanced on each tree's draw), a
        dict of label to weight, or a list of them for several outputs, as in scikit-learn's forests;
        balancing counts the rows by their sample weight, so that a weight of k still is k copies.
    categorical_features, max_categories : which input columns are one-hot encoded, as in ``TAOClassifier``.
    random_state : the seeds of the trees' draws.
    n_jobs : how many trees are built at once (joblib; None is 1, -1 every core); every value gives
        the same forest.
    verbose : at 1 or more, progress on stdout: the trees built so far, about every tenth of them,
        with the time taken and an estimate of the time left, and the score of each depth ``"auto"``
        tries.

    Attributes
    ----------
    estimators_ : the fitted, compacted ``ClassificationLumardTree`` of every tree, on the columns of
        ``encoding_``; fitted on a DataFrame, they are named as ``encoding_`` names those columns
        (``feature_names_in_``: ``income``, ``city=Paris``), so ``export_text(forest.estimators_[i])``
        reads them. A tree's class weights are the weights its draw brought each node: the sample
        weight times the number of draws of the row, whole numbers for whole sample weights.
    estimator_seeds_ : the seed each tree was drawn with.
    classes_, n_classes_, n_outputs_, feature_importances_, n_features_in_, feature_names_in_ : as in
        scikit-learn.
    encoding_ : ``FrameEncoding``, how the input columns become the trees' columns.
    max_depth_ : the depth of the trees; depth_curve_ : for ``"auto"``, a dict of arrays ``depths``
        and ``scores`` (out of bag, of the pilot trees), else None.
    oob_score_, oob_decision_function_ : with oob_score, the accuracy (weighted by the sample and
        class weights; the mean over outputs) and the class probabilities (one array per output for
        several) of every row by the trees that left it out; NaN for a row no tree left out.
    """

    _tree_type = ClassificationLumardTree
    _numeric_targets = False
    _parameter_constraints = {
        "criterion": [StrOptions(set(_CLASSIFICATION_CRITERIA))],
        "class_weight": [StrOptions({"balanced", "balanced_subsample"}), dict, list, None],
        **_FOREST_CONSTRAINTS,
    }

    def __init__(self, n_estimators=DEFAULT_N_ESTIMATORS, *, criterion="gini", max_depth=AUTO,
                 min_samples_leaf=1, max_samples=None, max_features=None, bootstrap=True, oblique=True,
                 oblique_points=DEFAULT_OBLIQUE_POINTS, oblique_tolerance=DEFAULT_OBLIQUE_TOLERANCE,
                 oblique_sample_rows=DEFAULT_OBLIQUE_SAMPLE_ROWS, max_oblique_features=None,
                 split_penalty=DEFAULT_SPLIT_PENALTY, penalty_scope=DEFAULT_PENALTY_SCOPE, n_runs=DEFAULT_N_RUNS,
                 oob_score=False, warm_start=False, class_weight=None, categorical_features=None,
                 max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None, verbose=0):
        store_params(self, locals())

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_label = True
        return tags

    def _class_weights(self, y: np.ndarray, weights: np.ndarray) -> np.ndarray:
        """Per row of ``y`` (of sample weights ``weights``), the weight of its class."""
        if self.class_weight in (None, "balanced_subsample"):
            return np.ones(len(y))
        return _balanced(y, weights) if self.class_weight == "balanced" else compute_sample_weight(self.class_weight, y)

    @staticmethod
    def _tree_outputs(tree: Any, X: np.ndarray) -> list[np.ndarray]:
        return list(tree._predict_proba(X))

    def _single(self, outputs: list[np.ndarray]) -> Any:
        return outputs[0] if self._single_output else outputs

    @property
    def classes_(self):
        check_is_fitted(self)
        return self.estimators_[0].classes_

    @property
    def n_classes_(self):
        check_is_fitted(self)
        return self.estimators_[0].n_classes_

    def _labels(self, probabilities: list[np.ndarray], tree: Any) -> np.ndarray:
        """The labels, among those of ``tree``, of largest probability."""
        numbers = np.column_stack([np.argmax(p, axis=1) for p in probabilities])
        labels = _class_labels.decode(tree._label_arrays(), numbers)
        return labels[:, 0] if self._single_output else labels

    def predict_proba(self, X: Any):
        """The trees' class probabilities averaged, in the order of ``classes_`` (one array per output for several)."""
        return self._single(self._mean_outputs(X))

    def predict_log_proba(self, X: Any):
        """The logarithm of ``predict_proba`` (-inf for a class of probability 0)."""
        return log_of(self.predict_proba(X))

    def predict(self, X: Any) -> np.ndarray:
        """The class of largest mean probability (the first of ``classes_`` on ties)."""
        return self._labels(self._mean_outputs(X), self.estimators_[0])

    @staticmethod
    def _keyed_targets(y: np.ndarray) -> np.ndarray:
        """The class numbers, which key a row alike whatever type its labels have."""
        return np.column_stack([np.unique(column, return_inverse=True)[1] for column in by_output(y).T])

    def _out_of_bag_score(self, trees: list[Any], y: np.ndarray, weights: np.ndarray,
                          means: list[np.ndarray]) -> float:
        """Weighted accuracy, averaged over outputs, of the rows some tree left out; NaN when they weigh nothing."""
        covered = ~np.isnan(means[0][:, 0])
        if not weights[covered].any():
            return math.nan
        return weighted_accuracy(self._labels([m[covered] for m in means], trees[0]), y[covered], weights[covered])

    def _set_out_of_bag_outputs(self, means: list[np.ndarray]) -> None:
        self.oob_decision_function_ = self._single(means)


@saved_type
class TAOForestRegressor(RegressorMixin, _TAOForest):
    """A forest of regression trees, each grown on a bootstrap draw of the rows and refined by TAO.

    Parameters and attributes are those of ``TAOForestClassifier``, except that criterion is
    ``"squared_error"`` or ``"absolute_error"``, there are no classes nor class weights, and
    split_penalty is in units of the target's spread (the variance for squared error, the mean
    absolute deviation from the median for absolute error, summed over outputs). ``oob_score_`` is
    the R^2 (weighted) of ``oob_prediction_``, every row's mean prediction by the trees that left it
    out. The leaves of a tree of ``estimators_`` count the distinct rows of its draw that reach them:
    a row drawn twice counts once, as in scikit-learn's forests, and so do a row's copies (the
    other nodes of a refined tree keep the counts of its growth, as refinement leaves them).

    leaf_model : what each tree's leaves predict (``leaf_model`` of ``Pombrel.Pombrel``):
        ``"constant"`` (the default), the mean of the leaf's rows; ``"linear"``, a sparse linear
        function of the columns fitted to them by a weighted lasso, each non-zero weight priced
        at split_penalty as a split is (squared error only; refused under absolute error). The
        default is constant because the forest does not choose between the two by validation, as
        ``TAORegressor(leaf_model="auto")`` does, and at the forest's small split penalty a weight
        costs next to nothing: on small noisy data each tree's linear leaves then fit the noise of
        its draw (diabetes, one 70/30 split: held-out R^2 0.357 against 0.368 with constant
        leaves). Where the target moves smoothly with a few columns, ``"linear"`` lets
        ``max_depth="auto"`` choose much shallower trees, more accurate and quicker to build
        (``make_friedman1``, 3,500 training rows: 0.906 at depth 4 in a fifth of the time, against
        0.883 at depth 10). As in ``TAORegressor``, a leaf is fitted fewer non-zero weights than it
        has rows of positive weight, and predicts the mean of its rows where too few rows reach it
        for any weight or no weight pays for itself.
    """

    _tree_type = RegressionLumardTree
    _numeric_targets = True
    _parameter_constraints = {"criterion": [StrOptions(set(_REGRESSION_CRITERIA))], **_FOREST_CONSTRAINTS,
                              "leaf_model": [StrOptions({CONSTANT, LINEAR})]}

    def __init__(self, n_estimators=DEFAULT_N_ESTIMATORS, *, criterion="squared_error", max_depth=AUTO,
                 min_samples_leaf=1, max_samples=None, max_features=None, bootstrap=True, oblique=True,
                 oblique_points=DEFAULT_OBLIQUE_POINTS, oblique_tolerance=DEFAULT_OBLIQUE_TOLERANCE,
                 oblique_sample_rows=DEFAULT_OBLIQUE_SAMPLE_ROWS, max_oblique_features=None,
                 split_penalty=DEFAULT_SPLIT_PENALTY, penalty_scope=DEFAULT_PENALTY_SCOPE, n_runs=DEFAULT_N_RUNS,
                 leaf_model=CONSTANT, oob_score=False, warm_start=False, categorical_features=None,
                 max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None, verbose=0):
        store_params(self, locals())

    def _linear_leaves(self) -> bool:
        check_leaf_model(self.leaf_model, self.criterion)
        return self.leaf_model == LINEAR

    @staticmethod
    def _class_weights(y: np.ndarray, weights: np.ndarray) -> np.ndarray:
        return np.ones(len(y))

    @staticmethod
    def _tree_outputs(tree: Any, X: np.ndarray) -> list[np.ndarray]:
        return [tree._predict(X)]

    def _values(self, means: np.ndarray) -> np.ndarray:
        return means[:, 0] if self._single_output else means

    def predict(self, X: Any) -> np.ndarray:
        """The trees' predictions averaged."""
        return self._values(self._mean_outputs(X)[0])

    @staticmethod
    def _keyed_targets(y: np.ndarray) -> np.ndarray:
        """The targets as float64, which key a row alike whether they came as integers or floats."""
        return np.asarray(y, dtype=np.float64)

    def _out_of_bag_score(self, trees: list[Any], y: np.ndarray, weights: np.ndarray,
                          means: list[np.ndarray]) -> float:
        """Weighted R^2 of the rows some tree left out; NaN when fewer than two carry weight."""
        covered = ~np.isnan(means[0][:, 0]) & (weights > 0)
        if covered.sum() < 2:
            return math.nan
        from sklearn.metrics import r2_score  # imported where used: it brings SciPy's statistics

        return float(r2_score(y[covered], self._values(means[0])[covered], sample_weight=weights[covered]))

    def _set_out_of_bag_outputs(self, means: list[np.ndarray]) -> None:
        self.oob_prediction_ = self._values(means[0])
