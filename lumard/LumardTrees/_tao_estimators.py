"""TAOClassifier and TAORegressor: a tree grown, refined by TAO and compacted, in one scikit-learn estimator.

``fit`` grows a ClassificationLumardTree or RegressionLumardTree, refines it
with ``Pombrel.Pombrel`` at the split penalty (depth, penalty, oblique routers
and a regressor's kind of leaves chosen on validation parts of the training
rows by ``LumardTrees._selection`` when they are ``"auto"``) and keeps the compacted
result in ``tree_``, which prediction and inspection use. Penalties are priced
as ``LumardTrees._refinement`` says. The search's trees are grown and refined
by joblib, on threads unless a backend is configured (a Dask cluster, say).
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass, replace
from numbers import Integral, Real
from typing import Any, Callable

import joblib
import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, _fit_context
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import check_is_fitted

import Pombrel
from LumardTrees import _class_labels
from LumardTrees import _selection as selection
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
from LumardTrees._encoded_input import EncodedInput
from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES, FrameEncoding
from LumardTrees._html_export import TreeViewRepr
from LumardTrees._outputs import by_output
from LumardTrees._persistence import Saveable, plain, saved_type
from LumardTrees._progress import Progress
from LumardTrees._refinement import (
    COARSE_OBLIQUE_PATH,
    CONSTANT,
    DEFAULT_OBLIQUE_SAMPLE_ROWS,
    LINEAR,
    Refinement,
    Rows,
    Scorer,
    check_leaf_model,
    leaf_model_of,
    reward_unit,
    scorer_for,
    size_of,
)

AUTO = selection.AUTO
PENALTY_SCOPES = ("node", "tree")
DEFAULT_PENALTY_SCOPE = "tree"
DEFAULT_RUNS = 10
# What TAORegressor's leaf_model takes: "auto" chooses between the other two.
LEAF_MODELS = (AUTO, CONSTANT, LINEAR)

# The tree parameters the estimators do not take: class weights are in the rows' weights; a minimum weight per
# leaf is left to the split penalty.
_NOT_TREE_PARAMS = ("class_weight", "min_weight_fraction_leaf")

_TAO_CONSTRAINTS = {
    **_COMMON_CONSTRAINTS,
    "max_depth": [StrOptions({AUTO}), Interval(Integral, 1, None, closed="left"), None],
    "split_penalty": [StrOptions({AUTO}), Interval(Real, 0, None, closed="left")],
    "penalty_scope": [StrOptions(set(PENALTY_SCOPES))],
    "oblique": ["boolean", StrOptions({AUTO})],
    "selection": [StrOptions(set(selection.SELECTIONS))],
    "n_runs": [Interval(Integral, 0, None, closed="left")],
    "oblique_sample_rows": [Interval(Integral, 2, None, closed="left"), None],
    "max_oblique_features": [Interval(Integral, 1, None, closed="left"), None],
    "max_categories": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "n_jobs": [Integral, None],
    "verbose": ["verbose"],
}


class _TAOEstimator(TreeViewRepr, EncodedInput, Saveable, TreeTags, BaseEstimator):
    """What both estimators share: parameters, fitting, the search, delegation to ``tree_``."""

    _tree_type: type

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "tree_")

    # --- fitting -------------------------------------------------------------------------------

    def _tree_params(self, encoding: FrameEncoding, depth: int | None = None) -> dict[str, Any]:
        """This estimator's growth parameters, which every tree parameter but class_weight is, on the columns
        ``encoding`` makes; ``depth`` is the starting depth a search chose. The class weights are in the weights
        of the rows the tree is grown on."""
        params = {name: getattr(self, name) for name in self._tree_type._get_param_names() if name not in _NOT_TREE_PARAMS}
        params["categorical_features"] = encoding.tree_groups() or None
        params["max_depth"] = depth if depth is not None else self._fixed_depth()
        return params

    def _fixed_depth(self) -> int | None:
        """The depth given to the estimator; None when it is chosen."""
        return None if self.max_depth in (AUTO, None) else int(self.max_depth)

    def _refinement(self) -> Refinement:
        """How the final tree is refined: exactly, on ``n_jobs`` threads."""
        return Refinement(self.n_runs, self.penalty_scope, n_jobs=_jobs(self.n_jobs),
                          oblique_sample_rows=self.oblique_sample_rows, max_oblique_features=self.max_oblique_features)

    @unchanged_on_failure
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow a tree on X and y, refine it at the split penalty and keep the compacted result in ``tree_``.

        X may be sparse, or a DataFrame: its columns of pandas category,
        string or object dtype are one-hot encoded (``encoding_`` says how).
        A failed fit leaves the estimator as it was.
        """
        warn_if_pairs_are_idle(self.pair_candidates, self.router_max_leaves, stacklevel=4)
        leaves, no_linear = self._leaf_kinds()
        encoding, X_tree, y = self._fit_input(X, y)
        weights = sample_weights(sample_weight, X_tree, y, getattr(self, "class_weight", None))
        rows = Rows(X_tree, y, weights)
        unit = reward_unit(self.criterion, y, weights)
        progress = Progress(type(self).__name__, self.verbose)
        oblique, why_not = selection.tries_oblique(self.oblique, X_tree.shape[1])
        if why_not is not None and self._chooses():
            progress.note(f"oblique routers are not tried: {why_not}")
        if no_linear is not None and self._chooses():
            progress.note(f"linear leaves are not tried: {no_linear}")
        choice = self._choose(encoding, rows, unit, oblique, leaves, progress)
        start = choice.start
        progress.note(f"refining a tree of depth {start.depth}{self._features_text(start)} on all {len(rows):,} "
                      f"rows along {np.count_nonzero(choice.penalties <= choice.penalty)} penalties up to "
                      f"{choice.penalty:.3g}")
        tree = _grown(self._tree_type, self._tree_params(encoding, start.depth), rows)
        refining, refinement = rows.for_refinement(), self._refinement()
        cache = Pombrel.ObliquePathCache() if start.oblique else None
        # The path up to the chosen penalty, as validation followed it: TAO
        # settles where the previous refinement left the tree.
        for penalty in choice.penalties[choice.penalties <= choice.penalty]:
            refinement.refine(tree, refining, penalty * unit, start.oblique, cache, start.linear)
        progress.note("done")
        self.tree_ = tree.compacted(merge_equal_leaves=choice.penalty > 0)
        self.encoding_ = encoding
        self._keep_choice(choice)
        return self

    def _keep_choice(self, choice: selection.Choice) -> None:
        """Records what was chosen, and the curve of what was validated."""
        self.split_penalty_ = choice.penalty
        self.max_depth_ = choice.start.depth
        self.oblique_ = bool(choice.start.oblique)
        self.validation_score_ = choice.score
        curve = choice.curve()
        self.validation_curve_ = {key: curve[key] for key in self._curve_kinds} if self._chooses() else None

    def _leaf_kinds(self) -> tuple[tuple[bool, ...], str | None]:
        """The kinds of leaves the search tries (True: linear), the one a fit that validates nothing uses first;
        and why "auto" does not try linear leaves, where it does not."""
        return (False,), None

    def _leaf_words(self, linear: bool) -> str | None:
        """How progress names the leaves of a start; None: it does not."""
        return None

    def _features_text(self, start: selection.Start) -> str:
        """What a tree of ``start`` may hold beyond axis-aligned splits and leaves of its kind, in words."""
        words = self._leaf_words(start.linear)
        features = ["oblique routers"] * start.oblique + ([] if words is None else [words])
        return f" with {' and '.join(features)}" if features else ""

    def _chooses(self) -> bool:
        """Whether the penalty or the depth is chosen by validation."""
        return self.split_penalty == AUTO or self._fixed_depth() is None

    def _choose(self, encoding: FrameEncoding, rows: Rows, unit: float, oblique: bool, leaves: tuple[bool, ...],
                progress: Progress) -> selection.Choice:
        """The starting depth and penalty: given, or chosen on validation parts of the rows, with oblique routers
        tried where ``oblique`` allows them and the kinds of ``leaves``; without validation, the first of them."""
        depth, penalty = self._fixed_depth(), self.split_penalty
        carrying = rows.carrying()
        if not self._chooses():
            return selection.Choice(selection.Start(depth, oblique, leaves[0]), float(penalty),
                                    np.array([float(penalty)]))
        if len(carrying) < selection.MIN_ROWS_TO_VALIDATE:
            penalty = selection.SMALL_DATA_PENALTY if penalty == AUTO else float(penalty)
            start = selection.Start(depth or selection.SMALL_DATA_DEPTH, oblique, leaves[0])
            return selection.Choice(start, penalty, np.array([penalty]))
        parts = self._validation_parts(carrying)
        fitting_rows = min(len(fitting) for fitting, _ in parts)
        validation_rows = min(len(validation) for _, validation in parts)
        scorer = scorer_for(self.criterion)
        problem = _PathProblem(self._tree_type, self._tree_params(encoding), self._search_refinement(), unit, scorer)
        seeds = check_random_state(self.random_state).randint(np.iinfo(np.int32).max, size=len(parts))
        strata = [self._sample_strata(fitting.y) for fitting, _ in parts]

        def draw(part: int, size: int | None) -> Rows:
            return parts[part][0].sample(size, seeds[part], strata[part]).for_refinement()

        task_inputs = _TaskInputs(draw, [validation for _, validation in parts])

        def report(trial: selection.Trial, stage: int, planned: int, done: float) -> None:
            k = trial.best()
            parts_text = f"{len(trial.evaluations)} part{'s' * (len(trial.evaluations) > 1)}"
            words = self._leaf_words(trial.start.linear)
            progress.stage(stage, planned, done,
                           f"depth {trial.start.depth}{' oblique' * trial.start.oblique}"
                           f"{'' if words is None else f' ({words})'} on {trial.fitting_rows:,} rows, {parts_text}: "
                           f"best {scorer.shown(trial.scores[k])} with {trial.leaves[k]:.0f} leaves")

        penalties = (selection.penalty_grid if penalty == AUTO else lambda rows: np.array([float(penalty)]))
        progress.note(f"choosing the tree on {len(parts)} validation part{'s' * (len(parts) > 1)} by {scorer.name}, "
                      f"{len(penalties(fitting_rows))} penalt{'ies' if len(penalties(fitting_rows)) > 1 else 'y'} "
                      f"per start")
        search = selection.Search(
            run_all=lambda tasks: _run_all(problem, tasks, task_inputs, self.n_jobs), penalties=penalties,
            fitting_rows=fitting_rows, validation_rows=validation_rows, n_parts=len(parts), selection=self.selection,
            report=report, batch=joblib.effective_n_jobs(self.n_jobs))
        return search.run(selection.ladders(depth, oblique, leaves))

    def _search_refinement(self) -> Refinement:
        """How the search refines: at most ``SEARCH_RUNS`` sweeps per penalty and coarse oblique paths, which rank
        the starts as the exact ones do for a fraction of their cost."""
        return replace(self._refinement(), n_runs=min(self.n_runs, selection.SEARCH_RUNS), n_jobs=1,
                       oblique_path=COARSE_OBLIQUE_PATH)

    def _validation_parts(self, rows: Rows) -> list[tuple[Rows, Rows]]:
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
        if selection.holdout_split(len(rows)):
            kind = ShuffleSplit if strata is None else StratifiedShuffleSplit
            splitter = kind(n_splits=1, test_size=selection.HOLDOUT_SHARE, random_state=random_state)
        else:
            kind = RepeatedKFold if strata is None else RepeatedStratifiedKFold
            splitter = kind(n_splits=selection.VALIDATION_FOLDS, n_repeats=selection.repeats(len(rows)),
                            random_state=random_state)
        return [(rows.take(np.sort(fitting)), rows.take(np.sort(validation)))
                for fitting, validation in splitter.split(rows.X, strata)]

    def _strata(self, y: np.ndarray) -> np.ndarray | None:
        """The strata of the validation folds; None: unstratified."""
        return None

    @staticmethod
    def _sample_strata(y: np.ndarray) -> np.ndarray | None:
        """The strata of the rows a round samples; None: unstratified."""
        return None

    # --- prediction and inspection ------------------------------------------------------------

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
        estimator.validation_curve_ = read_curve(description, "validation_curve", cls._curve_kinds,
                                                 cls._earlier_curve_keys)
        return estimator


@dataclass(frozen=True)
class _PathProblem:
    """What every task of a search shares: how trees are grown and refined, the reward's unit and the score."""

    tree_type: type
    tree_params: dict[str, Any]  # but the depth, which is the start's
    refinement: Refinement
    unit: float
    scorer: Scorer


def _grown(tree_type: type, params: dict[str, Any], rows: Rows) -> Any:
    with warnings.catch_warnings():  # fit has said it once already
        warnings.simplefilter("ignore", IdlePairsWarning)
        return tree_type(**params).fit(rows.X, rows.y, rows.weights)


def _evaluate(problem: _PathProblem, task: selection.Task, fitting: Rows, validation: Rows,
              n_jobs: int) -> selection.Evaluation:
    """A start grown on ``fitting`` (as ``Rows.for_refinement`` gives it) and refined along the task's penalties,
    each point scored on ``validation`` and measured as the compacted tree the estimator would keep."""
    tree = _grown(problem.tree_type, {**problem.tree_params, "max_depth": task.start.depth}, fitting)
    grown_depth = tree.get_depth()
    shape = len(task.penalties)
    scores, errors, leaves, sizes = (np.full(shape, np.nan) for _ in range(4))
    refinement = problem.refinement.with_jobs(n_jobs)
    # Along a path most node problems come back unchanged: their oblique paths are served again.
    cache = Pombrel.ObliquePathCache() if task.start.oblique else None
    for k, penalty in enumerate(task.penalties):
        refinement.refine(tree, fitting, penalty * problem.unit, task.start.oblique, cache, task.start.linear)
        kept = tree.compacted(merge_equal_leaves=penalty > 0)
        scores[k], errors[k] = problem.scorer(kept, validation)
        leaves[k], sizes[k] = size_of(kept)
        if leaves[k] <= 1:  # one leaf stays one leaf at every larger penalty
            for values in (scores, errors, leaves, sizes):
                values[k:] = values[k]
            break
    return selection.Evaluation(scores, errors, leaves, sizes, grown_depth)


class _TaskInputs:
    """The rows a task is grown on and validated on. A part's sample of a size is deterministic and every start
    of a round grows on it: it is drawn once and shared, and only the samples of the size the round asks for
    are kept, so that an earlier round's rows are freed as soon as a round of another size begins."""

    def __init__(self, draw: Callable[[int, int | None], Rows], validation: list[Rows]):
        self._draw = draw  # (part, size) -> that part's fitting rows, as ``Rows.for_refinement`` gives them
        self._validation = validation
        self._drawn: dict[tuple[int, int | None], Rows] = {}

    def __call__(self, task: selection.Task) -> tuple[Rows, Rows]:
        key = (task.part, task.rows)
        if key not in self._drawn:
            self._drawn = {kept: rows for kept, rows in self._drawn.items() if kept[1] == task.rows}
            self._drawn[key] = self._draw(*key)
        return self._drawn[key], self._validation[task.part]


def _run_all(problem: _PathProblem, tasks: list[selection.Task],
             inputs: Callable[[selection.Task], tuple[Rows, Rows]], n_jobs: int | None) -> list[selection.Evaluation]:
    """The evaluations of ``tasks``, spread over joblib's workers, the costliest handed out first; threads a batch
    leaves idle go to each refinement. Every number of jobs and every backend gives the same evaluations."""
    jobs = joblib.effective_n_jobs(n_jobs)
    if jobs == 1 or len(tasks) == 1:
        return [_evaluate(problem, task, *inputs(task), _jobs(n_jobs)) for task in tasks]
    threads = max(1, jobs // len(tasks))
    # Drawn in this thread before any worker starts: the workers share the samples and only read them.
    given = [(task, *inputs(task)) for task in tasks]
    # The costliest first, so that no worker is left with a long task at the end.
    order = sorted(range(len(given)), key=lambda i: -_cost(given[i][0], len(given[i][1])))
    evaluations = joblib.Parallel(n_jobs=n_jobs, prefer="threads")(
        joblib.delayed(_evaluate)(problem, *given[i], threads) for i in order)
    return [evaluation for _, evaluation in sorted(zip(order, evaluations), key=lambda pair: pair[0])]


# How much more an oblique start, and a start with linear leaves, costs to refine than an axis-aligned one with
# constant leaves of its depth, roughly.
_OBLIQUE_COST = 3
_LINEAR_COST = 2


def _cost(task: selection.Task, fitting_rows: int) -> int:
    """A rough measure of the time a task takes, to hand out the costliest first."""
    return fitting_rows * task.start.depth * (_OBLIQUE_COST if task.start.oblique else 1) * \
        (_LINEAR_COST if task.start.linear else 1)


def _classes_of(y: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Each row's class (combination of classes for several outputs) as a number, and each class's rows."""
    # The class numbers the tree would give, not the labels as text: text of a million labels takes
    # several times the memory of X.
    _, numbers = _class_labels.encode(list(by_output(y).T))
    _, classes, counts = np.unique(numbers, axis=0, return_inverse=True, return_counts=True)
    return classes.ravel(), counts


def _jobs(n_jobs: int | None) -> int:
    """``n_jobs`` as ``Pombrel.Pombrel`` takes it: None is one thread."""
    return 1 if n_jobs is None else int(n_jobs)


_OWN_ENTRIES = ("encoding", "feature_names", "split_penalty", "max_depth", "oblique", "leaf_model",
                "validation_score", "validation_curve")
# The curve's entries and what each holds; files from before the search gave its starts more rows round by round
# hold those of the second set, files from before the depth was chosen those of the third.
_CURVE_KINDS = {"depths": WHOLE, "oblique": BOOLEANS, "rows": WHOLE, "penalties": FINITE, "scores": FINITE,
                "errors": FINITE, "leaves": FINITE, "sizes": FINITE, "parts": WHOLE}
_EARLIER_CURVE_KEYS = (("penalties", "scores", "leaves", "depths", "oblique", "parts"),
                       ("penalties", "scores", "leaves"))
# A regressor's curve also says which starts had linear leaves; its files from before linear leaves hold the
# classifier's entries.
_REGRESSION_CURVE_KINDS = {**_CURVE_KINDS, "linear": BOOLEANS}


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
        starts beside the axis-aligned ones and keeps them only where they validate better.
        ``"auto"`` is True wherever the encoded data has two columns or more.
    selection : how the search picks among the trees it validated: ``"one_se"``, the smallest tree
        (leaves, plus each oblique router's weights beyond its first) whose mean validation score
        is within one standard error of the best; ``"best"``, the best score.
    n_runs : at most this many refinement sweeps per refinement of the final tree; the search's
        refinements make at most 2, on coarser oblique paths.
    oblique_sample_rows : a node with more care rows than this solves its path of oblique routers on
        a sample of this many (``oblique_sample_rows`` of ``Pombrel.Pombrel``; the routers are still
        scored on all of them); None: on all of them, which costs the most on large data.
    max_oblique_features : the most columns one weighted sum may weigh (``max_oblique_features`` of
        ``Pombrel.Pombrel``); None: as many as the penalty lets it. A cap reads more easily and costs
        less, at some accuracy where the signal spans more columns.
    max_categories : most distinct values a one-hot encoded column may hold.
    random_state : the validation folds of ``"auto"`` and the samples of rows its first rounds fit on.
    n_jobs : how many of the search's trees are grown and refined at once, by joblib (on threads,
        or on the workers of a configured backend such as Dask), and the threads of each refinement
        (``n_jobs`` of ``Pombrel.Pombrel``); None is 1, -1 every core. Every value gives the same tree.
    verbose : at 1 or more, a line on stdout per stage of the search, numbered among those planned,
        with the time so far and an estimate of the time left.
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
        (start, rows, penalty) validated: ``depths``, ``oblique``, ``rows`` (the fitting rows each
        part's tree was grown on), ``penalties``, ``scores`` (validation accuracy), their standard
        ``errors``, ``leaves`` (of the compacted tree) and ``sizes`` (leaves plus oblique weights
        beyond each router's first), means over the validation parts, and ``parts``, how many;
        None when both are given.
    """

    _tree_type = ClassificationLumardTree
    _numeric_targets = False
    _parameter_constraints = {"criterion": [StrOptions(set(_CLASSIFICATION_CRITERIA))], **_TAO_CONSTRAINTS,
                              "class_weight": CLASS_WEIGHT_CONSTRAINT}
    _curve_kinds = _CURVE_KINDS
    _earlier_curve_keys = _EARLIER_CURVE_KEYS

    def __init__(self, criterion="gini", *, max_depth=AUTO, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0, split_penalty=AUTO, penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=AUTO,
                 selection="one_se", n_runs=DEFAULT_RUNS, oblique_sample_rows=DEFAULT_OBLIQUE_SAMPLE_ROWS,
                 max_oblique_features=None, max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None,
                 verbose=0, class_weight=None):
        store_params(self, locals())

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_label = True
        return tags

    def _strata(self, y: np.ndarray) -> np.ndarray | None:
        # Stratified by class (by combination of classes for several outputs)
        # where every stratum can give a row to each fold.
        strata, counts = _classes_of(y)
        return strata if counts.min() >= selection.VALIDATION_FOLDS else None

    @staticmethod
    def _sample_strata(y: np.ndarray) -> np.ndarray:
        return _classes_of(y)[0]

    @property
    def classes_(self):
        check_is_fitted(self)
        return self.tree_.classes_

    def predict_proba(self, X: Any):
        """Class shares at each sample's leaf of ``tree_``, in the order of ``classes_``."""
        return self._delegate("predict_proba", X)

    def predict_log_proba(self, X: Any):
        """The logarithm of ``predict_proba`` (-inf for a class of probability 0)."""
        return self._delegate("predict_log_proba", X)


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

    leaf_model : what each leaf predicts (``leaf_model`` of ``Pombrel.Pombrel``): ``"constant"``,
        the mean of its rows; ``"linear"``, a sparse linear function of the columns fitted to its
        rows by a weighted lasso with its intercept, each non-zero weight costing what a split
        costs, so that the penalty keeps the leaves sparse as well as the tree small; ``"auto"``
        (the default), whichever validates better, chosen by the search along with the depth, the
        penalty and oblique routers, the weights of linear leaves counted in a tree's size. A tree
        with linear leaves needs far fewer leaves where the target moves smoothly with a few
        columns, and the search tries it only on shallow trees (depths 1 to 6), so that ``"auto"``
        costs little beyond ``"constant"``. Where nothing is validated (depth and penalty given,
        or fewer than 40 training rows), ``"auto"`` is ``"constant"``. Linear leaves are
        least-squares fits: under absolute error ``"auto"`` means constant leaves and ``"linear"``
        is refused. A leaf is fitted no model with as many non-zero weights as it has rows of
        positive weight (with its intercept such a model would pass through every row): its path
        of sparsities stops short of that, so a leaf that too few rows reach for any weight
        predicts the mean of its rows, as does one where no weight pays for itself; a refinement
        keeps a leaf's earlier model where that still does better on its rows.

    Attributes beyond those of ``TAOClassifier``: ``leaf_model_``, ``"constant"`` or ``"linear"``,
    the kind of leaves the refinement of ``tree_`` fitted (a linear tree may still hold leaves that
    predict their mean); ``validation_curve_`` also holds ``linear``, per entry whether the start
    had linear leaves.
    """

    _tree_type = RegressionLumardTree
    _numeric_targets = True
    _parameter_constraints = {"criterion": [StrOptions(set(_REGRESSION_CRITERIA))], **_TAO_CONSTRAINTS,
                              "leaf_model": [StrOptions(set(LEAF_MODELS))]}
    _curve_kinds = _REGRESSION_CURVE_KINDS
    _earlier_curve_keys = (tuple(_CURVE_KINDS), *_EARLIER_CURVE_KEYS)

    def __init__(self, criterion="squared_error", *, max_depth=AUTO, min_samples_split=2,
                 min_samples_leaf=1, min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2,
                 router_max_depth=0, router_min_samples_leaf=1, router_min_impurity_decrease=0.0,
                 categorical_features=None, pair_candidates=0, split_penalty=AUTO,
                 penalty_scope=DEFAULT_PENALTY_SCOPE, oblique=AUTO, leaf_model=AUTO, selection="one_se",
                 n_runs=DEFAULT_RUNS, oblique_sample_rows=DEFAULT_OBLIQUE_SAMPLE_ROWS, max_oblique_features=None,
                 max_categories=DEFAULT_MAX_CATEGORIES, random_state=None, n_jobs=None, verbose=0):
        store_params(self, locals())

    def _leaf_kinds(self) -> tuple[tuple[bool, ...], str | None]:
        check_leaf_model(self.leaf_model, self.criterion)
        if self.criterion != "squared_error":
            why = f"criterion={self.criterion!r} (a linear leaf is a least-squares fit)"
            return (False,), why if self.leaf_model == AUTO else None
        return {CONSTANT: (False,), LINEAR: (True,), AUTO: (False, True)}[self.leaf_model], None

    def _leaf_words(self, linear: bool) -> str:
        return f"{leaf_model_of(linear)} leaves"

    def _keep_choice(self, choice: selection.Choice) -> None:
        super()._keep_choice(choice)
        self.leaf_model_ = leaf_model_of(choice.start.linear)

    def to_dict(self) -> dict[str, Any]:
        """As ``TAOClassifier.to_dict``, with the kind of leaves fitted (``"leaf_model"``)."""
        return {**super().to_dict(), "leaf_model": self.leaf_model_}

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        estimator = super().from_dict(description)
        # Files from before linear leaves hold none: their leaves were constant.
        leaf_model = read_entry(description, "leaf_model", (CONSTANT, LINEAR)) or CONSTANT
        if leaf_model == CONSTANT and estimator.tree_.structure.has_linear_leaves:
            raise ValueError('tree description: leaf_model: "constant", but the tree has linear leaves')
        estimator.leaf_model_ = leaf_model
        return estimator
