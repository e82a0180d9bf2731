import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from scipy.sparse import csr_matrix

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, from_sklearn

datasets = pytest.importorskip("sklearn.datasets")
sklearn_tree = pytest.importorskip("sklearn.tree")


def _iris_two_outputs():
    X, y = datasets.load_iris(return_X_y=True)
    return X, np.column_stack([y, (X[:, 0] > 5.8).astype(int)])


def _with_missing():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(400, 4))
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    X[rng.random(X.shape) < 0.15] = np.nan
    return X, y


@pytest.mark.parametrize(
    ("load", "estimator"),
    [
        (lambda: datasets.load_breast_cancer(return_X_y=True), sklearn_tree.DecisionTreeClassifier(max_depth=6)),
        (lambda: datasets.load_iris(return_X_y=True), sklearn_tree.DecisionTreeClassifier(criterion="entropy")),
        (_iris_two_outputs, sklearn_tree.DecisionTreeClassifier(max_leaf_nodes=12)),
        (lambda: datasets.load_wine(return_X_y=True), sklearn_tree.DecisionTreeClassifier(class_weight="balanced")),
        (_with_missing, sklearn_tree.DecisionTreeClassifier(max_depth=6)),
        (lambda: datasets.load_diabetes(return_X_y=True), sklearn_tree.DecisionTreeRegressor(max_depth=8)),
    ],
)
def test_importances_paths_and_sizes_match_scikit_learn(load, estimator):
    X, y = load()
    estimator.set_params(random_state=0).fit(X, y)
    tree = from_sklearn(estimator)  # same nodes, same ids
    assert np.allclose(tree.feature_importances_, estimator.feature_importances_, rtol=1e-9, atol=1e-12)
    path = tree.decision_path(X)
    assert isinstance(path, csr_matrix) and path.shape == (len(X), tree.n_nodes)
    assert (path != estimator.decision_path(X)).nnz == 0
    assert (tree.get_depth(), tree.get_n_leaves()) == (estimator.get_depth(), estimator.get_n_leaves())


def _xor(rng, n=400):
    X = rng.normal(size=(n, 3)).astype(np.float32)
    return X, ((X[:, 0] > 0) ^ (X[:, 1] > 0)).astype(int)


def _pair_root(rng):
    X, y = _xor(rng)
    tree = ClassificationLumardTree(max_depth=1, router_max_leaves=4, pair_candidates=3).fit(X, y)
    Pombrel.Pombrel(tree, X, y)
    return tree, [0.5, 0.5, 0.0]


def _categorical_root(rng):
    category = rng.integers(0, 3, size=600)
    X = np.hstack([rng.normal(size=(600, 1)), np.eye(3)[category]]).astype(np.float32)
    tree = ClassificationLumardTree(max_depth=1, categorical_features=[[1, 2, 3]]).fit(X, (category == 1).astype(int))
    return tree, [0.0, 1 / 3, 1 / 3, 1 / 3]


@pytest.mark.parametrize("make", [_pair_root, _categorical_root])
def test_a_router_credits_the_columns_it_reads(rng, make):
    tree, expected = make(rng)
    root = tree.to_dict()["tree"]["nodes"][0]["router"]["kind"]
    assert root == make.__name__.strip("_").split("_")[0]
    assert np.allclose(tree.feature_importances_, expected)


def test_an_oblique_router_credits_its_rows_by_weight_times_spread(oblique_stump):
    tree = ClassificationLumardTree.from_dict(oblique_stump())  # |1| * 1.5 on row 2, |-2| * 0.25 on row 0
    assert np.allclose(tree.feature_importances_, [0.25, 0.0, 0.75])


@pytest.mark.parametrize("criterion", ["entropy", "squared_error", "absolute_error"])
def test_refined_trees_keep_their_importances_when_compacted(rng, criterion):
    X, y = _xor(rng)
    X[::9, 2] = np.nan
    regression = criterion != "entropy"
    targets = (y + 0.5 * X[:, 2] * regression).astype(np.float32) if regression else y
    targets = np.nan_to_num(targets) if regression else targets
    tree = (RegressionLumardTree if regression else ClassificationLumardTree)(
        criterion, max_depth=5, router_max_leaves=3, pair_candidates=3 * (not regression)).fit(X, targets)
    Pombrel.Pombrel(tree, X, targets, lambda_=0.05 * (np.var(targets) if regression else 1))
    importances = tree.feature_importances_
    assert np.isclose(importances.sum(), 1.0) and np.all(importances >= 0)
    assert np.allclose(tree.compacted().feature_importances_, importances)


@pytest.mark.parametrize("pairs", [0, 3])
def test_decision_paths_follow_the_tree_to_the_leaf_of_apply(rng, pairs):
    X, y = _xor(rng)
    X[::7, 0] = np.nan
    X[::11, 1] = np.inf
    tree = ClassificationLumardTree(max_depth=4, router_max_leaves=3, pair_candidates=pairs).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=0.01)
    nodes = tree.to_dict()["tree"]["nodes"]
    path = tree.decision_path(X)
    assert np.all(path.data == 1)
    for row, leaf in zip(np.split(path.indices, path.indptr[1:-1]), tree.apply(X)):
        assert row[0] == 0 and row[-1] == leaf
        assert all(child in nodes[parent]["children"] for parent, child in zip(row, row[1:]))


@pytest.mark.parametrize(
    "call",
    [
        lambda tree: tree.compacted(),
        lambda tree: tree.feature_importances_,
        lambda tree: tree.get_depth(),
        lambda tree: tree.get_n_leaves(),
        lambda tree: tree.decision_path(np.zeros((1, 2))),
        LumardTrees.export_text,
        LumardTrees.plot_tree,
    ],
)
def test_unfitted_trees_are_refused(call):
    with pytest.raises(NotFittedError):
        call(ClassificationLumardTree())
