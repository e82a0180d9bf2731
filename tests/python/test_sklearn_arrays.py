import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAOForestClassifier,
    TAOForestRegressor,
    UnrepresentableTree,
    to_shap,
)
from random_trees import refined_trees

shap = pytest.importorskip("shap")


def _walk(arrays, X):
    """The leaf of every row, walked as scikit-learn walks its arrays."""
    leaves = []
    for row in X:
        node = 0
        while arrays.children_left[node] != -1:
            value = row[arrays.feature[node]]
            left = arrays.missing_go_to_left[node] if np.isnan(value) else value <= arrays.threshold[node]
            node = arrays.children_left[node] if left else arrays.children_right[node]
        leaves.append(node)
    return np.array(leaves)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(refined=refined_trees())
def test_arrays_walked_the_scikit_learn_way_predict_as_the_tree(refined):
    tree = refined.tree
    try:
        arrays = tree.tree_
    except UnrepresentableTree as error:
        assert str(error).startswith("node ") and "scikit-learn's tree arrays hold one column" in str(error)
        return
    X = np.where(np.isinf(refined.inputs), np.nan, refined.inputs)  # scikit-learn compares infinities
    values = arrays.value[_walk(arrays, X)]
    predicted = tree.predict(X).reshape(len(X), -1)
    if hasattr(tree, "predict_proba"):
        classes = np.column_stack([values[:, o, :k].argmax(axis=1) for o, k in enumerate(arrays.n_classes)])
        np.testing.assert_array_equal(classes, predicted)
    else:
        np.testing.assert_array_equal(values[:, :, 0], predicted)


@pytest.mark.parametrize("ours, theirs", [
    (ClassificationLumardTree(max_depth=4), DecisionTreeClassifier(max_depth=4, random_state=0)),
    (ClassificationLumardTree("entropy", max_depth=3), DecisionTreeClassifier(criterion="entropy", max_depth=3,
                                                                              random_state=0)),
    (RegressionLumardTree(max_depth=4), DecisionTreeRegressor(max_depth=4, random_state=0)),
], ids=["gini", "entropy", "regression"])
def test_arrays_are_scikit_learns_where_both_grow_the_same_tree(ours, theirs, rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = X[:, 0] + X[:, 1] ** 2 > 0.5 if hasattr(ours, "predict_proba") else X[:, 0] + X[:, 1] ** 2
    mine, reference = ours.fit(X, y).tree_, theirs.fit(X, y).tree_
    for name in ("children_left", "children_right", "feature", "n_outputs", "node_count", "max_depth",
                 "n_leaves", "max_n_classes"):
        np.testing.assert_array_equal(getattr(mine, name), getattr(reference, name), err_msg=name)
    for name in ("threshold", "value") + (("impurity", "weighted_n_node_samples") if mine.max_n_classes > 1
                                          else ("n_node_samples",)):
        np.testing.assert_allclose(getattr(mine, name), getattr(reference, name), rtol=1e-6, err_msg=name)


def _additive(model, X, expected):
    explainer = shap.TreeExplainer(to_shap(model))
    values = explainer.shap_values(X)
    total = values.sum(axis=1) + explainer.expected_value
    np.testing.assert_allclose(total, expected, atol=1e-9)


@pytest.mark.parametrize("make", [
    lambda: ClassificationLumardTree(max_depth=4, router_max_leaves=3),
    lambda: TAOClassifier(max_depth=3, split_penalty=0.001, oblique=False),
    lambda: TAOForestClassifier(n_estimators=5, max_depth=3, oblique=False, random_state=0),
    lambda: RegressionLumardTree(max_depth=4),
    lambda: TAOForestRegressor(n_estimators=5, max_depth=3, oblique=False, random_state=0),
], ids=["tree", "tao", "forest", "regression", "forest-regressor"])
def test_shap_values_add_up_to_the_prediction(make, rng):
    X = rng.normal(size=(300, 4)).astype(np.float32)
    X[rng.random(X.shape) < 0.05] = np.nan
    signal = np.nan_to_num(X[:, 0]) + np.nan_to_num(X[:, 1]) * np.nan_to_num(X[:, 2])
    model = make()
    if hasattr(model, "predict_proba"):
        model.fit(X, np.digitize(signal, [-0.5, 0.5]))
        _additive(model, X, model.predict_proba(X))
    else:
        model.fit(X, signal)
        _additive(model, X, model.predict(X))


def test_routers_without_one_threshold_are_named(oblique_stump, rng):
    with pytest.raises(UnrepresentableTree, match=r"node 0 routes on a weighted sum of 2 columns; SHAP's tree "
                                                  "description holds one column and one threshold per split"):
        to_shap(ClassificationLumardTree.from_dict(oblique_stump()))
    X = np.eye(3, dtype=np.float32)[rng.integers(0, 3, 100)]
    tree = ClassificationLumardTree(categorical_features=[[0, 1, 2]]).fit(X, X[:, 1] > 0)
    with pytest.raises(UnrepresentableTree, match=r"node 0 routes on a set of categories \(3 indicator columns\)"):
        tree.tree_
    assert not hasattr(tree, "tree_")


def test_estimators_give_their_trees_arrays(rng):
    X = rng.normal(size=(200, 2))
    model = TAOClassifier(max_depth=2, split_penalty=0.0, oblique=False).fit(X, X[:, 0] > 0)
    assert model.tree_.tree_.node_count == model.tree_.n_nodes
