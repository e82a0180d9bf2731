import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings

from LumardTrees import (
    ClassificationLumardTree,
    TAOClassifier,
    TAOForestClassifier,
    TAOForestRegressor,
    TAORegressor,
    export_onnx,
)
from deployment_data import boundary_inputs, hostile_frame, unseen_rows, with_linear_leaves
from random_trees import refined_trees

ort = pytest.importorskip("onnxruntime")


@pytest.fixture(scope="module")
def hostile():
    return hostile_frame()


def _run(model, X):
    session = ort.InferenceSession(export_onnx(model).SerializeToString(), providers=["CPUExecutionProvider"])
    return dict(zip([o.name for o in session.get_outputs()], session.run(None, {"X": X})))


def _check(model, X, inputs=None):
    """The graph of ``model`` on float32 ``X`` gives ``predict`` and ``predict_proba`` of ``inputs`` (X)."""
    inputs = X if inputs is None else inputs
    outputs = _run(model, X)
    np.testing.assert_array_equal(outputs["label"], model.predict(inputs))
    if hasattr(model, "predict_proba"):
        np.testing.assert_array_equal(outputs["probabilities"], model.predict_proba(inputs))


@settings(max_examples=50, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(refined=refined_trees(linear_leaves=True))
def test_random_trees_of_every_router_kind_predict_alike_in_onnx(refined):
    tree = refined.tree
    if tree.n_outputs_ > 1 and hasattr(tree, "predict_proba"):
        with pytest.raises(ValueError, match="classifiers of one output"):
            export_onnx(tree)
        return
    boundary = boundary_inputs(tree.structure, refined.X, np.random.default_rng(0)).astype(np.float32)
    _check(tree, np.vstack([refined.inputs, boundary]))


@pytest.mark.parametrize(("make", "linear"), [
    (lambda: TAOClassifier(max_depth=4, split_penalty=0.001, router_max_leaves=3, pair_candidates=2,
                           random_state=0), False),
    (lambda: TAOClassifier(max_depth=3, split_penalty=0.0, oblique=True, random_state=0), False),
    (lambda: TAOForestClassifier(n_estimators=4, max_depth=3, random_state=0), False),
    (lambda: TAOForestRegressor(n_estimators=4, max_depth=3, random_state=0), False),
    (lambda: TAORegressor(max_depth=3, split_penalty=0.001, oblique=True, random_state=0), True),
    (lambda: TAOForestRegressor(n_estimators=4, max_depth=3, random_state=0), True),
], ids=["pairs", "oblique", "forest", "forest-regressor", "linear-leaves", "forest-of-linear-leaves"])
def test_estimators_fitted_on_frames_predict_alike_on_their_encoded_columns(make, linear, hostile):
    frame, signal = hostile
    model = make()
    classifier = hasattr(model, "predict_proba")
    features = frame.drop(columns="id")
    model.fit(features, np.where(signal > 0.3, "yes", "no") if classifier else signal)
    if linear:
        with_linear_leaves(model, features, signal)
    fresh = unseen_rows(frame, np.random.default_rng(2)).drop(columns="id")
    _check(model, model.encoding_.encode(fresh), fresh)


@pytest.mark.parametrize("labels", [np.array([-1, 1]), np.array([False, True]), np.array([1.0, 3.0])])
def test_labels_keep_their_type(labels, rng):
    X = rng.normal(size=(100, 2)).astype(np.float32)
    tree = ClassificationLumardTree(max_depth=2).fit(X, labels[(X[:, 0] > 0).astype(int)])
    assert _run(tree, X)["label"].dtype == labels.dtype
    _check(tree, X)
