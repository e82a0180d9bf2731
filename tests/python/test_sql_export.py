import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings

from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAOForestClassifier,
    TAOForestRegressor,
    TAORegressor,
    export_sql,
)
from deployment_data import ENGINES, boundary_inputs, hostile_frame, unseen_rows, with_linear_leaves
from random_trees import refined_trees

def _predictions(model, X, result):
    """The query's columns as ``predict`` and ``predict_proba`` give them."""
    predicted = np.asarray(model.predict(X))
    if predicted.ndim == 1:
        return predicted, result["prediction"].to_numpy()
    return predicted, result[[f"prediction[{k}]" for k in range(predicted.shape[1])]].to_numpy()


def _check(model, frame, X, engine, key=None):
    """The query of ``model`` run by ``engine`` on ``frame`` predicts as ``model`` does on ``X``."""
    classifier = hasattr(model, "predict_proba")
    result = ENGINES[engine](export_sql(model, "t", key=key, proba=classifier), frame)
    expected, got = _predictions(model, X, result)
    np.testing.assert_array_equal(got.astype(expected.dtype), expected)
    if key is not None:
        np.testing.assert_array_equal(result[key].to_numpy(), frame[key].to_numpy())
    if classifier and np.ndim(expected) == 1:
        names = [f"proba_{label}" for label in model.classes_]
        np.testing.assert_array_equal(result[names].to_numpy(dtype=float), model.predict_proba(X))
    return result


@pytest.mark.parametrize("engine", sorted(ENGINES))
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(refined=refined_trees(linear_leaves=True))
def test_random_trees_of_every_router_kind_predict_alike_in_sql(engine, refined):
    """Univariate, categorical, pair and oblique routers, routers that send everything one way, linear leaves,
    missing values and float64 values on both sides of every threshold as float32 rounds it."""
    structure = refined.tree.structure
    X = np.vstack([refined.inputs, boundary_inputs(structure, refined.X, np.random.default_rng(0))])
    frame = pd.DataFrame(X, columns=[f"x[{k}]" for k in range(X.shape[1])])
    _check(refined.tree, frame, X, engine)


@pytest.fixture(scope="module")
def hostile():
    return hostile_frame()


@pytest.mark.parametrize("engine", sorted(ENGINES))
@pytest.mark.parametrize(("make", "linear"), [
    (lambda: TAOClassifier(max_depth=4, split_penalty=0.001, router_max_leaves=3, pair_candidates=2,
                           random_state=0), False),
    (lambda: TAOClassifier(max_depth=3, split_penalty=0.0, oblique=True, random_state=0), False),
    (lambda: TAORegressor(max_depth=3, split_penalty=0.001, oblique=True, random_state=0), False),
    (lambda: TAOForestClassifier(n_estimators=4, max_depth=3, random_state=0), False),
    (lambda: TAOForestRegressor(n_estimators=4, max_depth=3, random_state=0), False),
    (lambda: TAORegressor(max_depth=3, split_penalty=0.001, oblique=True, random_state=0), True),
    (lambda: TAOForestRegressor(n_estimators=4, max_depth=3, random_state=0), True),
], ids=["pairs", "oblique", "regressor", "forest", "forest-regressor", "linear-leaves", "forest-of-linear-leaves"])
def test_estimators_on_frames_with_hostile_names_predict_alike_in_sql(engine, make, linear, hostile):
    frame, signal = hostile
    model = make()
    y = signal > 0.3 if hasattr(model, "predict_proba") else signal
    features = frame.drop(columns="id")
    model.fit(features, np.where(y, "yes", "no") if y.dtype == bool else y)
    if linear:
        with_linear_leaves(model, features, y)
    fresh = unseen_rows(frame, np.random.default_rng(2))
    _check(model, fresh, fresh.drop(columns="id"), engine, key="id")


@pytest.mark.parametrize("engine", sorted(ENGINES))
def test_several_outputs_and_renamed_columns(engine, rng):
    X = rng.normal(size=(200, 3))
    y = np.column_stack([X[:, 0] > 0, X[:, 1] + X[:, 2] > 0.5]).astype(int)
    tree = ClassificationLumardTree(max_depth=3).fit(X, y)
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    result = ENGINES[engine](export_sql(tree, ("main", "t") if engine == "sqlite" else "t",
                                        feature_names=["a", "b", "c"], proba=True), frame)
    np.testing.assert_array_equal(result[["prediction[0]", "prediction[1]"]].to_numpy(), tree.predict(X))
    np.testing.assert_array_equal(result[["proba[1]_0", "proba[1]_1"]].to_numpy(), tree.predict_proba(X)[1])


@pytest.mark.parametrize(("call", "message"), [
    (lambda tree: export_sql(RegressionLumardTree().fit([[0.0], [1.0]], [0.0, 1.0]), "t", proba=True),
     "proba=True needs a classifier"),
    (lambda tree: export_sql(tree, "t", key="a\x00b"), "NUL character"),
    (lambda tree: export_sql(object(), "t"), "expected a fitted LumardTrees"),
    (lambda tree: export_sql(ClassificationLumardTree(), "t"), "not fitted"),
])
def test_refusals(call, message):
    tree = ClassificationLumardTree().fit([[0.0], [1.0]], [0, 1])
    with pytest.raises((ValueError, TypeError), match=message):
        call(tree)
