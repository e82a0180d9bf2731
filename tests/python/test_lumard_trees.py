import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn import datasets as sklearn_datasets
from sklearn import tree as sklearn_tree
from sklearn.exceptions import NotFittedError

from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from LumardTrees._estimators import IdlePairsWarning


def _agreement(a, b):
    return float(np.mean(np.asarray(a) == np.asarray(b)))


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("max_depth", [3, 6, None])
def test_classification_matches_cart(criterion, max_depth):
    X, y = sklearn_datasets.load_breast_cancer(return_X_y=True)
    X = X.astype(np.float32)
    ours = ClassificationLumardTree(criterion, max_depth=max_depth).fit(X, y)
    cart = sklearn_tree.DecisionTreeClassifier(criterion=criterion, max_depth=max_depth, random_state=0).fit(X, y)
    # Differences come only from exact ties between features, which
    # scikit-learn breaks by a random feature order and we by column order.
    assert _agreement(ours.predict(X), cart.predict(X)) >= 0.98
    assert ours.n_leaves == cart.get_n_leaves() or max_depth is None
    assert ours.depth == cart.get_depth()


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_regression_matches_cart(criterion):
    X, y = sklearn_datasets.load_diabetes(return_X_y=True)
    X = X.astype(np.float32)
    ours = RegressionLumardTree(criterion, max_depth=4).fit(X, y)
    cart = sklearn_tree.DecisionTreeRegressor(criterion=criterion, max_depth=4, random_state=0).fit(X, y)
    assert np.mean(np.isclose(ours.predict(X), cart.predict(X), rtol=1e-4)) >= 0.95


def test_weights_act_as_repetitions(rng):
    X = rng.normal(size=(300, 4)).astype(np.float32)
    y = (X[:, 0] + 0.5 * X[:, 1] > 0).astype(int)
    counts = rng.integers(0, 3, size=300)
    weighted = ClassificationLumardTree(max_depth=5).fit(X, y, sample_weight=counts)
    repeated = ClassificationLumardTree(max_depth=5).fit(np.repeat(X, counts, axis=0), np.repeat(y, counts))
    assert np.array_equal(weighted.predict(X), repeated.predict(X))


def test_multi_output_and_probabilities(rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = np.column_stack([(X[:, 0] > 0).astype(int), (X[:, 1] > 0.5).astype(int) + (X[:, 2] > 0).astype(int)])
    tree = ClassificationLumardTree(max_depth=6).fit(X, y)
    assert tree.n_outputs_ == 2 and tree.n_classes_ == [2, 3]
    assert tree.predict(X).shape == (400, 2)
    proba = tree.predict_proba(X)
    assert [p.shape for p in proba] == [(400, 2), (400, 3)]
    for p, column in zip(proba, tree.predict(X).T):
        assert np.allclose(p.sum(axis=1), 1.0)
        assert np.array_equal(p.argmax(axis=1), column)
    assert np.mean(np.all(tree.predict(X) == y, axis=1)) > 0.95

    targets = np.column_stack([X[:, 0] * 2, -X[:, 1]])
    reg = RegressionLumardTree(max_depth=6).fit(X, targets)
    assert reg.predict(X).shape == (400, 2) and reg.score(X, targets) > 0.9


def test_missing_and_infinite_values_route_to_heaviest_child(rng):
    X = rng.normal(size=(500, 2)).astype(np.float32)
    y = (X[:, 0] > 0.3).astype(int)  # most samples fall on the left
    X[:50, 0] = np.nan
    X[50:60, 0] = np.inf
    tree = ClassificationLumardTree(max_depth=1).fit(X, y)
    assert tree.n_leaves == 2
    leaves = tree.apply(np.array([[np.nan, 0.0], [np.inf, 0.0], [-5.0, 0.0]], dtype=np.float32))
    assert leaves[0] == leaves[1] == leaves[2]


def test_categorical_group_peels_a_category(rng):
    category = rng.integers(0, 3, size=600)
    onehot = np.eye(3, dtype=np.float32)[category]
    noise = rng.normal(size=(600, 1)).astype(np.float32)
    X = np.hstack([noise, onehot])
    y = (category == 1).astype(int)
    tree = ClassificationLumardTree(max_depth=1, categorical_features=[[1, 2, 3]]).fit(X, y)
    assert tree.score(X, y) == 1.0
    root = tree.to_dict()["tree"]["nodes"][0]
    assert root["router"]["kind"] == "categorical"
    assert root["routing_features"] == [1, 2, 3]


def test_pair_candidates_are_stored(rng):
    X = rng.normal(size=(300, 4)).astype(np.float32)
    y = (X[:, 0] * X[:, 1] > 0).astype(int)
    with pytest.warns(IdlePairsWarning, match="pair_candidates=3 with router_max_leaves=2"):
        tree = ClassificationLumardTree(max_depth=2, pair_candidates=3).fit(X, y)
    root = tree.to_dict()["tree"]["nodes"][0]
    pairs = [tuple(p)[:2] for p in root["pair_candidates"]]
    assert len(pairs) == 3 and all(a < b for a, b in pairs)


def test_to_dict_describes_every_node(rng):
    X = rng.normal(size=(200, 3)).astype(np.float32)
    y = rng.normal(size=200).astype(np.float32)
    tree = RegressionLumardTree(max_depth=3).fit(X, y)
    description = tree.to_dict()
    nodes = description["tree"]["nodes"]
    assert len(nodes) == tree.n_nodes
    assert sum(node["is_leaf"] for node in nodes) == tree.n_leaves
    for node in nodes:
        if node["is_leaf"]:
            assert node["children"] == [] and node["router"] is None
        else:
            assert node["router"]["kind"] == "univariate"
            assert max(node["bin_to_partition"]) < len(node["children"])
    leaf_ids = tree.apply(X)
    predicted = np.array([nodes[i]["value"][0] for i in leaf_ids])
    assert np.allclose(predicted, tree.predict(X))
    assert description["params"]["max_depth"] == 3


BAD_CLASSIFICATION_FITS = [
    (dict(criterion="mse"), "criterion"),
    (dict(max_depth=0), "max_depth"),
    (dict(min_samples_split=1), "min_samples_split"),
    (dict(min_samples_leaf=0), "min_samples_leaf"),
    (dict(min_impurity_decrease=-1.0), "min_impurity_decrease"),
    (dict(max_leaf_nodes=1), "max_leaf_nodes"),
    (dict(router_min_samples_leaf=0), "router_min_samples_leaf"),
    (dict(pair_candidates=-1), "pair_candidates"),
    (dict(categorical_features=[[0, 9]]), "categorical_features"),
    (dict(categorical_features=[[0, 1], [1, 2]]), "categorical_features"),
]


@pytest.mark.parametrize(("params", "name"), BAD_CLASSIFICATION_FITS)
def test_bad_options_are_named(params, name, rng):
    X = rng.normal(size=(20, 3))
    y = rng.integers(0, 2, size=20)
    with pytest.raises(ValueError, match=name):
        ClassificationLumardTree(**params).fit(X, y)


@pytest.mark.parametrize(
    ("X", "y", "w", "error", "message"),
    [
        (np.zeros((4, 2)), np.array([0, 1, 0]), None, ValueError, "inconsistent numbers of samples"),
        (np.zeros(4), np.array([0, 1, 0, 1]), None, ValueError, "Expected 2D array"),
        (np.array([[0, 1], [0, 1e300], [0, np.inf], [0, 2]]), np.array([0, 1, 0, 1]), None, ValueError,
         r"too large for float32 in column 1 \(1e\+300 in row 1\)"),
        (np.zeros((4, 2)), np.array([0, 0.5, 0, 1]), None, ValueError, "Unknown label type"),
        (np.zeros((4, 2)), np.array([0, np.nan, 0, 1]), None, ValueError, "Input y contains NaN"),
        (np.zeros((4, 2)), np.array([0, 1, 0, 1]), np.array([1, 1, -1, 1]), ValueError, "Negative values"),
        (np.zeros((4, 2)), np.array([0, 1, 0, 1]), np.array([1, 1, np.nan, 1]), ValueError, "sample_weight"),
        (np.zeros((4, 2)), np.array([0, 1, 0, 1]), np.ones(3), ValueError, "sample_weight"),
    ],
)
def test_bad_data_is_named(X, y, w, error, message):
    with pytest.raises(error, match=message):
        ClassificationLumardTree().fit(X, y, sample_weight=w)


def test_failed_fit_keeps_previous_tree(rng):
    X = rng.normal(size=(100, 2)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int)
    tree = ClassificationLumardTree(max_depth=2).fit(X, y)
    before = tree.to_dict()
    wider = pd.DataFrame(rng.normal(size=(100, 3)), columns=["a", "b", "c"])
    with pytest.raises(ValueError):
        tree.fit(wider, y, sample_weight=-np.ones(100))  # refused after X was accepted
    assert tree.fitted and tree.to_dict() == before
    assert tree.n_features_in_ == 2 and not hasattr(tree, "feature_names_in_")
    assert np.array_equal(tree.predict(X), y)


def test_unfitted_and_misshapen_prediction():
    tree = RegressionLumardTree()
    assert not tree.fitted and not hasattr(tree, "n_features_in_") and not hasattr(tree, "n_outputs_")
    with pytest.raises(NotFittedError):
        tree.predict(np.zeros((2, 2)))
    tree.fit(np.zeros((4, 2)), np.arange(4.0))
    with pytest.raises(ValueError, match="features"):
        tree.predict(np.zeros((2, 3)))


def test_params_round_trip():
    tree = ClassificationLumardTree("entropy", max_depth=4)
    params = tree.get_params()
    assert params["criterion"] == "entropy" and params["max_depth"] == 4
    clone = ClassificationLumardTree(**params)
    assert clone.get_params() == params
    assert tree.set_params(max_depth=2) is tree and tree.max_depth == 2
    with pytest.raises(ValueError, match="bogus"):
        tree.set_params(bogus=1)
