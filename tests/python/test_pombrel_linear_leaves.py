"""Refinement with linear leaves: the leaves' lasso models, what refinement does with them, and what the tree
model, its files and its readers do with leaves of either kind."""

import copy
import hashlib
import json
import pickle
import re

import numpy as np
import pytest
from sklearn.linear_model import Lasso

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from LumardTrees._lumard import _linear_leaf_path

from conftest import standardised

refine = Pombrel.Pombrel


def _weighted_rows(seed=7, n=400):
    """Columns of very different scales, missing values in one, weights, and a target of three columns."""
    rng = np.random.default_rng(seed)
    scales = np.array([0.01, 1.0, 100.0, 1.0, 10.0])
    Z = rng.normal(size=(n, len(scales)))
    y = (Z[:, 0] - 0.7 * Z[:, 1] + 0.4 * Z[:, 2] + 0.05 * Z[:, 3] + rng.normal(scale=0.5, size=n)).astype(np.float32)
    X = (Z * scales + 2.0).astype(np.float32)
    X[rng.random(n) < 0.05, 1] = np.nan
    return X, y, rng.uniform(0.2, 3.0, size=n).astype(np.float32)


def _lasso(X, y, w, strength):
    """scikit-learn's weighted lasso on the standardised columns, in the units of X: it minimises sum_i w_i r_i^2
    / (2 sum_i w_i) + strength * |beta|_1, the path's objective; at strength 0 weighted least squares."""
    Z, mean, spread = standardised(X, w.astype(np.float64))
    if strength == 0:
        root = np.sqrt(w.astype(np.float64))[:, None]
        solution = np.linalg.lstsq(np.column_stack([np.ones(len(y)), Z]) * root, y * root[:, 0], rcond=None)[0]
        intercept, coef = solution[0], solution[1:]
    else:
        reference = Lasso(alpha=strength, tol=1e-14, max_iter=100_000).fit(Z, y, sample_weight=w.astype(np.float64))
        intercept, coef = reference.intercept_, reference.coef_
    return coef / spread, intercept - (coef / spread) @ mean


@pytest.mark.parametrize("fraction", [0.5, 0.1, 0.01, 0.001])
def test_the_path_is_scikit_learns_weighted_lasso(fraction):
    X, y, w = _weighted_rows()
    largest = _linear_leaf_path(X, y, sample_weight=w)["strengths"][0]
    path = _linear_leaf_path(X, y, sample_weight=w, strengths=[fraction * largest])
    coef, intercept = _lasso(X, y, w, fraction * largest)
    spread = standardised(X, w.astype(np.float64))[2]
    np.testing.assert_allclose(path["coef"][0] * spread, coef * spread, atol=1e-7)
    assert path["intercept"][0] == pytest.approx(intercept, abs=1e-6)
    assert np.array_equal(path["coef"][0] != 0, coef != 0)


def test_the_path_starts_at_the_constant_and_ends_unpenalised():
    X, y, w = _weighted_rows()
    y, w = y.astype(np.float64), w.astype(np.float64)
    path = _linear_leaf_path(X, y, sample_weight=w)
    strengths, nonzeros = path["strengths"], np.count_nonzero(path["coef"], axis=1)
    assert np.all(np.diff(strengths) < 0) and strengths[-1] == 0.0
    assert nonzeros[0] == 0 and path["intercept"][0] == pytest.approx(np.average(y, weights=w), rel=1e-12)
    Z, _, spread = standardised(X, w)
    assert strengths[0] == pytest.approx(np.max(np.abs((w * (y - np.average(y, weights=w))) @ Z)) / w.sum())
    np.testing.assert_allclose(path["coef"][-1] * spread, _lasso(X, y, w, 0.0)[0] * spread, atol=1e-7)
    assert np.all(np.diff(path["error"]) <= 1e-9 * path["error"][0])  # each point fits its rows better
    assert path["error"][0] == pytest.approx(np.sum(w * (y - np.average(y, weights=w)) ** 2), rel=1e-9)


def _objective(X, y, w, coef, intercept, price):
    means = np.array([np.average(X[np.isfinite(X[:, j]), j], weights=w[np.isfinite(X[:, j])]) for j in
                      range(X.shape[1])])
    filled = np.where(np.isfinite(X), X, means)
    error = np.sum(w * (y - filled @ coef - intercept) ** 2)
    return error + price * np.count_nonzero(coef)


def _leaf_models(tree):
    """Per linear leaf of a one-output tree: (id, dense weights, intercept)."""
    structure = tree.structure
    models = []
    for leaf in np.flatnonzero(structure.linear_leaf).tolist():
        terms = slice(structure.leaf_term_offsets[leaf], structure.leaf_term_offsets[leaf + 1])
        dense = np.zeros(structure.n_features)
        dense[structure.leaf_term_columns[terms]] = structure.leaf_term_weights[terms]
        models.append((leaf, dense, structure.leaf_intercepts[leaf, 0]))
    return models


def _path_objectives(X, y, w, rows, price):
    path = _linear_leaf_path(X[rows], y[rows], sample_weight=w[rows])
    objectives = [_objective(X[rows], y[rows], w[rows], c, b, price) for c, b in zip(path["coef"], path["intercept"])]
    return path, np.array(objectives)


# A leaf whose rows stay where they are holds a point of its rows' lasso path (scikit-learn's Lasso at the
# point's strength): the one of lowest training error plus price. The split here is the obvious one.
@pytest.mark.parametrize("lambda_", [0.005, 0.05])
def test_a_leaf_holds_the_best_priced_lasso_point_of_its_rows(lambda_):
    X, y, w = _weighted_rows(seed=11, n=1500)
    y = (y + (X[:, 0] > 2) * (20 + 3 * np.nan_to_num(X[:, 3]))).astype(np.float32)
    tree = RegressionLumardTree(max_depth=1).fit(X, y, sample_weight=w)
    refine(tree, X, y, sample_weight=w, lambda_=lambda_, leaf_model="linear")
    leaves = tree.apply(X)
    models = _leaf_models(tree)
    assert len(models) == 2
    for leaf, coef, intercept in models:
        rows = leaves == leaf
        path, objectives = _path_objectives(X, y, w, rows, lambda_ * np.count_nonzero(rows))
        best = int(np.argmin(objectives))
        np.testing.assert_allclose(coef, path["coef"][best], rtol=1e-12, atol=0)
        assert intercept == pytest.approx(path["intercept"][best], rel=1e-12)
        reference, reference_intercept = _lasso(X[rows], y[rows], w[rows], path["strengths"][best])
        np.testing.assert_allclose(coef, reference, rtol=1e-5, atol=1e-9)
        assert intercept == pytest.approx(reference_intercept, rel=1e-6)


# Rows the node steps move reach the leaf whose model serves them best, and keep it when their own path offers
# nothing better: a leaf never does worse than the best priced point of its rows' path.
def test_a_leaf_does_at_least_as_well_as_its_rows_lasso_path():
    X, y, w = _weighted_rows(seed=11, n=1500)
    y = (y + 3 * (X[:, 0] > 2) * np.nan_to_num(X[:, 3])).astype(np.float32)
    tree = RegressionLumardTree(max_depth=3).fit(X, y, sample_weight=w)
    lambda_ = 0.002 * np.var(y)
    refine(tree, X, y, sample_weight=w, lambda_=lambda_, leaf_model="linear")
    leaves = tree.apply(X)
    for leaf, coef, intercept in _leaf_models(tree):
        rows = leaves == leaf
        price = lambda_ * np.count_nonzero(rows)
        _, objectives = _path_objectives(X, y, w, rows, price)
        assert _objective(X[rows], y[rows], w[rows], coef, intercept, price) <= objectives.min() * (1 + 1e-9)


def test_a_piecewise_linear_target_is_recovered_by_two_linear_leaves():
    # A V: no constant split lies at its vertex, so the grown stump splits elsewhere; refinement moves the
    # split to the vertex, where each side is a plane.
    rng = np.random.default_rng(3)
    X = rng.uniform(0, 1, size=(600, 3)).astype(np.float32)
    y = (5 * np.abs(X[:, 0] - 0.4) + X[:, 1]).astype(np.float32)
    tree = RegressionLumardTree(max_depth=1).fit(X, y)
    assert tree.to_dict()["tree"]["nodes"][0]["router"]["thresholds"][0] > 0.6
    refine(tree, X, y, leaf_model="linear")
    np.testing.assert_allclose(tree.predict(X), y, atol=1e-5)
    threshold = tree.to_dict()["tree"]["nodes"][0]["router"]["thresholds"][0]
    assert X[X[:, 0] <= 0.4, 0].max() <= threshold < X[X[:, 0] > 0.4, 0].min()
    for _, coef, intercept in _leaf_models(tree):
        assert abs(coef[0]) == pytest.approx(5, rel=1e-6) and coef[1] == pytest.approx(1, rel=1e-6)
        assert intercept == pytest.approx(-2 if coef[0] > 0 else 2, rel=1e-6)


@st.composite
def _regression_problems(draw):
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    n, d = draw(st.integers(30, 300)), draw(st.integers(1, 5))
    X = np.round(rng.normal(size=(n, d)), draw(st.integers(0, 3))).astype(np.float32)
    X[rng.random((n, d)) < 0.05] = np.nan
    base = np.nan_to_num(X)
    y = base @ rng.normal(size=d) * (base[:, 0] > 0) + np.sin(2 * base[:, -1]) + rng.normal(scale=0.2, size=n)
    if draw(st.booleans()):
        y = np.column_stack([y, base[:, 0] - y])
    weights = rng.uniform(0.1, 3.0, size=n).astype(np.float32) if draw(st.booleans()) else None
    tree = RegressionLumardTree(max_depth=draw(st.integers(1, 5)), min_samples_leaf=draw(st.integers(1, 8)))
    return tree.fit(X, y.astype(np.float32), sample_weight=weights), X, y.astype(np.float32), weights, \
        draw(st.booleans())


def _loss(tree, X, y, weights):
    errors = (tree.predict(X).reshape(len(y), -1) - y.reshape(len(y), -1).astype(np.float64)) ** 2
    return float(np.sum(errors.sum(axis=1) * (1.0 if weights is None else weights)))


# Care sets leave out rows whose children earn within 1e-9 of each other, so a loss may grow by that much.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(_regression_problems())
def test_the_training_loss_never_rises_without_a_penalty(problem):
    tree, X, y, weights, oblique = problem
    losses = [_loss(tree, X, y, weights)]
    for n_runs in (1, 3):
        refine(tree, X, y, sample_weight=weights, n_runs=n_runs, leaf_model="linear", oblique=oblique)
        losses.append(_loss(tree, X, y, weights))
    slack = 1e-8 * (1 + losses[0]) + 1e-9 * len(y)
    assert losses[1] <= losses[0] + slack and losses[2] <= losses[1] + slack


def _refined(seed, **options):
    """A tree of one of three criteria grown and refined on data of one seed: the cases that fix what constant
    leaves give."""
    rng = np.random.default_rng(seed)
    n, d = 300, 4
    X = rng.normal(size=(n, d)).astype(np.float32)
    X[rng.random((n, d)) < 0.05] = np.nan
    kind = ["squared_error", "absolute_error", "gini"][seed % 3]
    signal = np.nan_to_num(X[:, 0]) * np.nan_to_num(X[:, 1]) + np.nan_to_num(X[:, 2])
    if kind == "gini":
        y = (signal + rng.normal(scale=0.5, size=n) > 0).astype(int)
        tree = ClassificationLumardTree(max_depth=4, router_max_leaves=3, pair_candidates=seed % 2 * 2)
    else:
        y = (signal + rng.normal(scale=0.3, size=n)).astype(np.float32)
        if seed % 4 == 0:
            y = np.column_stack([y, -0.5 * y + np.nan_to_num(X[:, 3])])
        tree = RegressionLumardTree(kind, max_depth=4)
    tree.fit(X, y)
    w = rng.uniform(0.5, 2.0, size=n) if seed % 5 == 0 else None
    scale = 1 if kind == "gini" else float(np.var(y))
    refine(tree, X, y, sample_weight=w, lambda_=[0.0, 0.01, 0.05][seed % 3] * scale, oblique=seed % 2 == 1,
           **options)
    return tree


# Digests of the trees these cases gave before leaves could be linear.
CONSTANT_DIGESTS = ["711a2b1199daf749", "404745e56c0d551c", "1da41496145c6a51", "5250e3f9ea21afda",
                    "e2d4ee7b2ebd0b49", "efed7109b7598232", "d7971ff1abb4052d", "2e5021cda4c57eb1",
                    "437c508f2fa38b09", "e4a82ac5d428b3b2", "92e1a77d2fca1cf3", "b3cf137f06c2e488"]


@pytest.mark.parametrize("options", [{}, {"leaf_model": "constant"}], ids=["default", "constant"])
def test_constant_leaves_give_the_trees_of_before(options):
    for seed, expected in enumerate(CONSTANT_DIGESTS):
        tree = _refined(seed, **options)
        digest = hashlib.sha256(json.dumps(tree.to_dict()["tree"], sort_keys=True).encode()).hexdigest()[:16]
        assert digest == expected, f"seed {seed}"


@pytest.fixture(scope="module")
def linear():
    """A depth-3 tree of linear leaves on two outputs, and rows with missing values to predict."""
    rng = np.random.default_rng(5)
    X = rng.normal(size=(800, 4)).astype(np.float32)
    X[rng.random(X.shape) < 0.05] = np.nan
    base = np.nan_to_num(X)
    y = np.column_stack([np.where(base[:, 0] > 0, 2 * base[:, 1], -base[:, 2]) + 0.1 * rng.normal(size=800),
                         base[:, 3] - base[:, 0]]).astype(np.float32)
    tree = RegressionLumardTree(max_depth=3).fit(X, y)
    refine(tree, X, y, lambda_=0.001, leaf_model="linear")
    fresh = rng.normal(size=(300, 4)).astype(np.float32)
    fresh[rng.random(fresh.shape) < 0.2] = np.nan
    return tree, np.vstack([X, fresh])


def test_a_linear_leaf_predicts_its_model_and_missing_values_take_the_means(linear):
    tree, X = linear
    structure = tree.structure
    leaves = tree.apply(X)
    assert structure.has_linear_leaves and np.all(structure.linear_leaf[np.unique(leaves)])
    predicted = tree.predict(X)
    for o in range(2):
        for row, leaf in enumerate(leaves.tolist()):
            terms = slice(*structure.leaf_term_offsets[leaf * 2 + o:leaf * 2 + o + 2])
            values = X[row, structure.leaf_term_columns[terms]].astype(np.float64)
            values = np.where(np.isfinite(values), values, structure.leaf_term_means[terms])
            expected = structure.leaf_intercepts[leaf, o] + structure.leaf_term_weights[terms] @ values
            assert predicted[row, o] == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_files_and_pickles_keep_linear_leaves(linear, tmp_path):
    tree, X = linear
    tree.save(tmp_path / "linear.json")
    compact = tree.compacted(merge_equal_leaves=True)
    for copy_ in (LumardTrees.load(tmp_path / "linear.json"), pickle.loads(pickle.dumps(tree)), copy.deepcopy(tree),
                  compact):
        assert np.array_equal(copy_.predict(X), tree.predict(X))
    assert LumardTrees.load(tmp_path / "linear.json").to_dict() == tree.to_dict()
    assert json.loads((tmp_path / "linear.json").read_text())["format_version"] == 3
    constant = RegressionLumardTree(max_depth=2).fit(np.nan_to_num(X), np.nan_to_num(tree.predict(X)))
    constant.save(tmp_path / "constant.json")  # readable by a LumardTrees from before linear leaves
    assert json.loads((tmp_path / "constant.json").read_text())["format_version"] == 2


def test_files_of_earlier_versions_load_with_constant_leaves(rng):
    X = rng.normal(size=(200, 3)).astype(np.float32)
    y = (X[:, 0] + rng.normal(size=200)).astype(np.float32)
    tree = RegressionLumardTree(max_depth=3).fit(X, y)
    for version in (1, 2):
        old = RegressionLumardTree.from_dict({**tree.to_dict(), "format_version": version})
        assert np.array_equal(old.predict(X), tree.predict(X)) and not old.structure.has_linear_leaves


def _stump(rng, second_model):
    """The description of a stump of two linear leaves, the second of which holds `second_model(first)`."""
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = (np.where(X[:, 0] > 0, 2.0, -1.0) + X[:, 1]).astype(np.float32)
    tree = RegressionLumardTree(max_depth=1).fit(X, y)
    refine(tree, X, y, lambda_=0.05, leaf_model="linear")
    description = tree.to_dict()
    first, second = description["tree"]["nodes"][1:]
    second["linear"] = second_model(first)
    if second["linear"] is None:
        del second["linear"]
    return RegressionLumardTree.from_dict(description), X


@pytest.mark.parametrize(("second_model", "merged"), [
    (lambda first: first["linear"], True),
    (lambda first: [{**first["linear"][0], "intercept": first["linear"][0]["intercept"] + 1e-9}], False),
    (lambda first: [{**first["linear"][0], "weights": [w * 2 for w in first["linear"][0]["weights"]]}], False),
    (lambda first: None, False),  # a constant leaf
], ids=["equal models", "other intercept", "other weights", "constant beside linear"])
def test_compaction_merges_linear_leaves_only_when_their_models_are_equal(rng, second_model, merged):
    tree, X = _stump(rng, second_model)
    compact = tree.compacted(merge_equal_leaves=True)
    assert compact.n_leaves == (1 if merged else 2)
    assert np.array_equal(compact.predict(X), tree.predict(X))
    if merged:
        nodes = tree.to_dict()["tree"]["nodes"][1:]
        counts = [node["n_samples"] for node in nodes]
        (leaf,) = compact.to_dict()["tree"]["nodes"]
        assert leaf["linear"] == nodes[0]["linear"] and leaf["n_samples"] == sum(counts)
        assert leaf["value"][0] == pytest.approx(np.average([n["value"][0] for n in nodes], weights=counts))


def test_importances_credit_the_columns_of_linear_leaves(rng):
    # One linear leaf over columns of equal spread with weights 3 and 1: credit in proportion to |w| * spread.
    X = rng.uniform(size=(1000, 3)).astype(np.float32)
    X[:, 1] = X[:, 0][::-1]  # the same spread exactly, independent enough
    y = (3 * X[:, 0] + X[:, 1]).astype(np.float32)
    leaf = RegressionLumardTree(max_depth=1, min_samples_split=2000).fit(X, y)
    refine(leaf, X, y, lambda_=1e-4 * np.var(y), leaf_model="linear")
    assert leaf.n_leaves == 1 and leaf.structure.has_linear_leaves
    np.testing.assert_allclose(leaf.feature_importances_, [0.75, 0.25, 0.0], atol=1e-4)
    # Below a split on x2, both the split and the leaves' columns are credited.
    y = (np.where(X[:, 2] > 0.5, 4.0, 0.0) + X[:, 0]).astype(np.float32)
    stump = RegressionLumardTree(max_depth=1).fit(X, y)
    refine(stump, X, y, lambda_=1e-3 * np.var(y), leaf_model="linear")
    importances = stump.feature_importances_
    assert importances[2] > importances[0] > 0 and importances[1] == 0 and importances.sum() == pytest.approx(1)


@pytest.mark.parametrize(("read", "form"), [
    (lambda tree: tree.tree_, "scikit-learn's tree arrays hold"),
    (LumardTrees.to_shap, "SHAP's tree description holds"),
], ids=["scikit-learn's tree arrays", "to_shap"])
def test_forms_of_one_value_per_leaf_refuse_linear_leaves_naming_the_first(linear, read, form):
    tree, X = linear
    first = int(np.flatnonzero(tree.structure.linear_leaf)[0])
    terms = tree.structure.leaf_term_offsets[[2 * first, 2 * first + 2]]
    columns = len(set(tree.structure.leaf_term_columns[terms[0]:terms[1]].tolist()))
    with pytest.raises(LumardTrees.UnrepresentableTree, match=re.escape(
            f"node {first} is a linear leaf: it predicts a linear function of {columns} columns of X, not one value; "
            f"{form} one value per leaf")):
        read(tree)


LEAF_MODEL_MESSAGE = r'^leaf_model must be "constant" or "linear"; got '


@pytest.mark.parametrize("value", ["Linear", "", None, 1])
def test_leaf_model_is_checked_after_the_other_values(rng, value):
    X = rng.normal(size=(100, 2)).astype(np.float32)
    y = X[:, 0].astype(np.float32)
    tree = RegressionLumardTree(max_depth=2).fit(X, y)
    before = tree.to_dict()
    with pytest.raises(ValueError, match=LEAF_MODEL_MESSAGE + re.escape(repr(value)) + "$"):
        refine(tree, X, y, leaf_model=value)
    with pytest.raises(ValueError, match="^max_oblique_features must be"):
        refine(tree, X, y, max_oblique_features=0, leaf_model=value)
    with pytest.raises(TypeError):
        refine(tree, X, y, None, 10, 0.0, 1.1, "linear")
    assert tree.to_dict() == before


@pytest.mark.parametrize(("make", "got"), [
    (lambda X, y: ClassificationLumardTree(max_depth=2).fit(X, y > 0), "a ClassificationLumardTree"),
    (lambda X, y: RegressionLumardTree("absolute_error", max_depth=2).fit(X, y),
     'a tree fitted with criterion="absolute_error"'),
], ids=["classification", "absolute error"])
def test_linear_leaves_need_a_squared_error_regression_tree(rng, make, got):
    X = rng.normal(size=(100, 2)).astype(np.float32)
    y = X[:, 0].astype(np.float32)
    tree = make(X, y)
    before = tree.to_dict()
    with pytest.raises(ValueError, match=f'^leaf_model="linear" needs a RegressionLumardTree fitted with '
                                         f'criterion="squared_error"; got {got}$'):
        refine(tree, X, y > 0 if isinstance(tree, ClassificationLumardTree) else y, leaf_model="linear")
    assert tree.to_dict() == before
