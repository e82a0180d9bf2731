import copy
import json
import math
import pickle

import numpy as np
import pandas as pd
import pytest

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, TAOClassifier, _persistence

refine = Pombrel.Pombrel


def _features(rng, n=300, d=4):
    X = rng.normal(size=(n, d)).astype(np.float32)
    X[::13, 1] = np.nan
    return X


def _interaction_labels(X, rng):
    y = ((X[:, 0] > 0) ^ (X[:, 2] > 0)).astype(np.int64)
    flip = rng.random(len(y)) < 0.1
    y[flip] = 1 - y[flip]
    return y


def _with_category(rng, X):
    category = rng.integers(0, 3, size=len(X))
    return np.hstack([X, np.eye(3, dtype=np.float32)[category]]), category


def _classification(rng):
    X = _features(rng)
    return ClassificationLumardTree(max_depth=5).fit(X, _interaction_labels(X, rng)), X


def _multi_output_entropy(rng):
    X = _features(rng)
    y = np.column_stack([_interaction_labels(X, rng), (X[:, 3] > 0.5).astype(int) + (X[:, 0] > 1).astype(int)])
    return ClassificationLumardTree("entropy", max_depth=4).fit(X, y), X


def _categorical_classification(rng):
    X, category = _with_category(rng, _features(rng))
    y = ((category == 1) ^ (X[:, 0] > 0)).astype(int)
    tree = ClassificationLumardTree(max_depth=4, categorical_features=[[4, 5, 6]], pair_candidates=3,
                                    router_max_leaves=3)
    return tree.fit(X, y), X


def _regression(criterion, outputs=1, categorical=False):
    def make(rng):
        X, category = _with_category(rng, _features(rng))
        y = np.column_stack([np.sin(2 * X[:, 0]) + o * X[:, 2] for o in range(outputs)]).astype(np.float32)
        y = np.nan_to_num(y, nan=0.5)
        if categorical:
            y[:, 0] += 3 * (category == 1)
        else:
            X = X[:, :4]
        groups = [[4, 5, 6]] if categorical else None
        tree = RegressionLumardTree(criterion, max_depth=4, categorical_features=groups)
        return tree.fit(X, y[:, 0] if outputs == 1 else y), X

    return make


def _refined(lambda_):
    """A tree refined once, holding pair routers (and, with a penalty, dummy routers)."""

    def make(rng):
        X = _features(rng, n=400)
        y = _interaction_labels(X, rng)
        tree = ClassificationLumardTree(max_depth=4, pair_candidates=3, router_max_leaves=3).fit(X, y)
        refine(tree, X, y, n_runs=2, lambda_=lambda_)
        return tree, X

    return make


CASES = {
    "classification": _classification,
    "multi_output_entropy": _multi_output_entropy,
    "categorical_classification": _categorical_classification,
    "squared_error_two_outputs": _regression("squared_error", outputs=2),
    "absolute_error": _regression("absolute_error"),
    "categorical_regression": _regression("squared_error", categorical=True),
    "refined": _refined(0.02),
}


def _make(case):
    return CASES[case](np.random.default_rng(2))


def _refuse_constant(name):
    raise AssertionError(f"{name} is not strict JSON")


def _through_file(tree, tmp_path):
    path = tmp_path / "tree.json"
    tree.save(path)
    text = path.read_text()
    json.loads(text, parse_constant=_refuse_constant)
    assert ('"Infinity"' in text) == tree.fitted  # the last threshold of every univariate router
    return LumardTrees.load(path)


ROUND_TRIPS = {
    "file": _through_file,
    "dict": lambda tree, _: type(tree).from_dict(tree.to_dict()),
    "pickle": lambda tree, _: pickle.loads(pickle.dumps(tree)),
    "deepcopy": lambda tree, _: copy.deepcopy(tree),
}


def _router_kinds(tree):
    return {(n["router"]["kind"], len(n["features"])) for n in tree.to_dict()["tree"]["nodes"] if n["router"]}


def test_cases_hold_every_router_kind():
    assert ("categorical", 1) in _router_kinds(_make("categorical_classification")[0])
    assert ("categorical", 1) in _router_kinds(_make("categorical_regression")[0])
    # a dummy router sends everything to one child and has no features
    assert {("pair", 2), ("univariate", 0)} <= _router_kinds(_make("refined")[0])


def _assert_same_predictions(a, b, X):
    assert np.array_equal(a.apply(X), b.apply(X))
    assert np.array_equal(a.predict(X), b.predict(X))
    if isinstance(a, ClassificationLumardTree):
        pa, pb = a.predict_proba(X), b.predict_proba(X)
        assert all(np.array_equal(p, q) for p, q in zip(*((p,) if a.n_outputs_ == 1 else p for p in (pa, pb))))


@pytest.mark.parametrize("trip", ROUND_TRIPS)
@pytest.mark.parametrize("case", CASES)
def test_round_trip_keeps_the_tree(case, trip, rng, tmp_path):
    tree, X = _make(case)
    copy_ = ROUND_TRIPS[trip](tree, tmp_path)
    assert type(copy_) is type(tree)
    assert copy_.to_dict() == tree.to_dict()
    assert copy_.get_params() == tree.get_params()
    X_new = np.vstack([X, np.full((2, X.shape[1]), np.inf, dtype=np.float32), _features(rng, n=50, d=X.shape[1])])
    _assert_same_predictions(tree, copy_, X_new)


def test_copies_are_independent(rng):
    tree, X = _make("classification")
    y = _interaction_labels(X, rng)
    before = tree.to_dict()
    refine(copy.deepcopy(tree), X, y, n_runs=2)
    assert tree.to_dict() == before


@pytest.mark.parametrize("case", ["refined", "categorical_classification", "absolute_error",
                                  "squared_error_two_outputs"])
def test_refining_a_loaded_tree_equals_refining_the_original(case, tmp_path):
    tree, X = _make(case)
    loaded = _through_file(tree, tmp_path)
    if isinstance(tree, ClassificationLumardTree):
        y = np.asarray(tree.predict(X))
        y[::5] = 1 - y[::5] if y.ndim == 1 else y[::5]  # something left to refine
    else:
        y = np.nan_to_num(tree.predict(X).reshape(len(X), -1) + 0.3 * X[:, [0]], nan=0.0).astype(np.float32)
        y = y[:, 0] if tree.n_outputs_ == 1 else y
    for t in (tree, loaded):
        refine(t, X, y, n_runs=3, lambda_=0.001)
    assert loaded.to_dict() == tree.to_dict()


@pytest.mark.parametrize("trip", ROUND_TRIPS)
def test_unfitted_trees_round_trip(trip, tmp_path):
    tree = RegressionLumardTree("absolute_error", max_depth=np.int64(3), categorical_features=np.array([[0, 1]]))
    copy_ = ROUND_TRIPS[trip](tree, tmp_path)
    assert not copy_.fitted and copy_.max_depth == 3 and np.array_equal(copy_.categorical_features, [[0, 1]])
    copy_.fit(np.eye(4, dtype=np.float32), np.arange(4.0))
    assert copy_.fitted


def test_load_returns_the_saved_type(tmp_path):
    tree, _ = _make("absolute_error")
    path = tmp_path / "tree.json"
    tree.save(path)
    assert isinstance(RegressionLumardTree.load(path), RegressionLumardTree)
    assert isinstance(LumardTrees.load(str(path)), RegressionLumardTree)
    with pytest.raises(ValueError, match="type"):
        ClassificationLumardTree.load(path)


def test_load_reads_every_registered_type(tmp_path, monkeypatch):
    """A type registered as forests register, keeping its trees' descriptions in its own, saves and loads."""
    monkeypatch.setattr(_persistence, "_SAVED_TYPES", dict(_persistence._SAVED_TYPES))

    @_persistence.saved_type
    class Grove(_persistence.Saveable):
        def __init__(self, trees):
            self.trees = trees

        def to_dict(self):
            return {"format_version": _persistence.FORMAT_VERSION, "type": "Grove", "params": {},
                    "single_output": True, "tree": {}, "trees": [tree.to_dict() for tree in self.trees]}

        @classmethod
        def from_dict(cls, description):
            _persistence.check_header(description, ["Grove"])
            return cls([ClassificationLumardTree.from_dict(tree) for tree in description["trees"]])

    trees = [_make("classification")[0], _make("categorical_classification")[0]]
    Grove(trees).save(tmp_path / "grove.json")
    json.loads((tmp_path / "grove.json").read_text(), parse_constant=_refuse_constant)
    loaded = LumardTrees.load(tmp_path / "grove.json")
    assert type(loaded) is Grove and [t.to_dict() for t in loaded.trees] == [t.to_dict() for t in trees]
    trees[0].save(tmp_path / "tree.json")
    with pytest.raises(ValueError, match=r"type: expected one of \['Grove'\]"):
        Grove.load(tmp_path / "tree.json")


def test_parameters_are_saved_as_plain_data(rng, tmp_path):
    """Ranges, tuples, arrays and NumPy numbers save as lists and Python numbers; get_params keeps what was given."""
    X = np.column_stack([rng.normal(size=200), rng.integers(0, 3, 200), rng.normal(size=200)])
    y = (X[:, 1] == 1) ^ (X[:, 0] > 0)
    given = {"categorical_features": range(1, 2), "split_penalty": np.float64(0.01), "max_depth": np.int64(3)}
    estimator = TAOClassifier(**given, random_state=0).fit(X, y)
    tree = ClassificationLumardTree(categorical_features=(range(0, 1), np.array([2]))).fit(X, y)
    for model, saved in [(estimator, {"categorical_features": [1], "split_penalty": 0.01, "max_depth": 3}),
                         (tree, {"categorical_features": [[0], [2]]})]:
        model.save(tmp_path / "model.json")
        loaded = LumardTrees.load(tmp_path / "model.json")
        params = loaded.get_params()
        assert params == {**model.get_params(), **saved}
        assert all(type(params[name]) is type(value) for name, value in saved.items())
        np.testing.assert_array_equal(loaded.predict(X), model.predict(X))
    assert estimator.get_params()["categorical_features"] == range(1, 2)


def test_a_failed_save_leaves_the_old_file(tmp_path, monkeypatch):
    tree, _ = _make("absolute_error")
    path = tmp_path / "tree.json"
    tree.save(path)
    saved = path.read_bytes()
    tree.max_depth = object()  # a parameter JSON cannot hold
    with pytest.raises(TypeError, match="not JSON serializable"):
        tree.save(path)

    def interrupted(*args):
        raise KeyboardInterrupt

    tree.max_depth = 3
    for step in ("os.fsync", "os.replace"):  # Ctrl-C while the data is written, and before it replaces the file
        with monkeypatch.context() as patch:
            patch.setattr(step, interrupted)
            with pytest.raises(KeyboardInterrupt):
                tree.save(path)
    assert path.read_bytes() == saved
    assert [entry.name for entry in tmp_path.iterdir()] == ["tree.json"]  # no temporary file left


@pytest.mark.parametrize("trip", ["json", "pickle", "compacted"])
def test_column_names_of_a_frame_are_kept(trip, rng, tmp_path):
    X = pd.DataFrame(_features(rng), columns=["a", "b", "c", "d"])
    tree = ClassificationLumardTree(max_depth=3).fit(X, _interaction_labels(X.to_numpy(), rng))
    if trip == "json":
        tree.save(tmp_path / "tree.json")
        copy_ = LumardTrees.load(tmp_path / "tree.json")
    else:
        copy_ = pickle.loads(pickle.dumps(tree)) if trip == "pickle" else tree.compacted()
    assert copy_.feature_names_in_.tolist() == ["a", "b", "c", "d"]
    np.testing.assert_array_equal(copy_.predict(X), tree.predict(X))
    with pytest.raises(ValueError, match="Feature names must be in the same order"):
        copy_.predict(X[["b", "a", "c", "d"]])


@pytest.mark.parametrize("text", ["", "{not json", "[1, 2]", '{"format_version": 1}', "[" * 100_000 + "]" * 100_000,
                                  '{"tree": {"nodes": ' + "[" * 5000 + "]" * 5000 + "}}"])
def test_files_that_are_not_saved_trees_are_refused(text, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="tree description|not a saved tree"):
        LumardTrees.load(path)


def _node_with(description, kind):
    return next(n for n in description["tree"]["nodes"] if n["router"] and n["router"]["kind"] == kind)


def _leaf(description):
    return next(n for n in description["tree"]["nodes"] if n["is_leaf"])


def _set(path, value):
    """A change setting the entry at `path` (keys and list positions) to `value`."""

    def change(description):
        target = description
        for step in path[:-1]:
            target = target[step]
        target[path[-1]] = value

    return change


def _pair_router_nodes(description):
    return _node_with(description, "pair")["router"]["nodes"]


def _categorical_router_nodes(description):
    return _node_with(description, "categorical")["router"]["router_nodes"]


def _update_all(nodes_of, leaves, **fields):
    """A change setting `fields` on every leaf (or every internal node) of a router's own tree."""

    def change(description):
        for node in nodes_of(description):
            if node["is_leaf"] == leaves:
                node.update(fields)

    return change


def _flip_axis(description):
    node = _pair_router_nodes(description)[0]
    node["axis"] = 1 - node["axis"]


def _deep(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


def _set_class_weight(value):
    return lambda description: _leaf(description)["class_weights"][0].__setitem__(0, value)


def _three_bins(description):
    """The thresholds of a univariate router with three finite bins."""
    routers = [n["router"] for n in description["tree"]["nodes"] if n["router"]]
    return next(r["thresholds"] for r in routers if len(r.get("thresholds", [])) == 3)


ROOT = ("tree", "nodes", 0)

MALFORMED = [
    ("newer version", _set(("format_version",), 3), "format_version 3 is newer"),
    ("no version", lambda d: d.pop("format_version"), "format_version"),
    ("version as text", _set(("format_version",), "1"), "format_version"),
    ("other type", _set(("type",), "RegressionLumardTree"), "type"),
    ("unknown parameter", _set(("params", "depth"), 3), "unknown parameters"),
    ("bad parameter", _set(("params", "max_depth"), 0), "max_depth"),
    ("criterion of the other kind", _set(("tree", "criterion"), 2), "criterion"),
    ("criterion against params", _set(("params", "criterion"), "entropy"), "criterion"),
    ("missing key", lambda d: d["tree"].pop("inner_params"), "inner_params: missing"),
    ("missing column out of range", _set(("tree", "missing_columns"), [99]), r"missing_columns\[0\]"),
    ("missing columns out of order", _set(("tree", "missing_columns"), [1, 0]), "increasing order"),
    ("node not a dict", _set(("tree", "nodes", 1), "leaf"), r"nodes\[1\]: expected a dict"),
    ("node id", _set(("tree", "nodes", 1, "id"), 5), r"nodes\[1\]\.id"),
    ("root out of range", _set(("tree", "root"), 10**6), "root"),
    ("child not a node", _set((*ROOT, "children", 1), 10**6), r"nodes\[0\]\.children\[1\]"),
    ("child twice", lambda d: d["tree"]["nodes"][0]["children"].__setitem__(1, d["tree"]["nodes"][0]["children"][0]),
     "children"),
    ("leaf with children", lambda d: _leaf(d)["children"].append(0), "a leaf has no children"),
    ("leaf with router", lambda d: _leaf(d).update(router=d["tree"]["nodes"][0]["router"]), "a leaf has no router"),
    ("internal node without router", _set((*ROOT, "router"), None), "has a router"),
    ("negative count", _set((*ROOT, "router", "leaf_num_samples", 0), -1), "non-negative"),
    ("text for a number", _set((*ROOT, "router", "thresholds", 0), "1.5"), "expected a number"),
    ("thresholds decrease", lambda d: _three_bins(d).sort(reverse=True), "increase strictly"),
    ("finite last threshold", _set((*ROOT, "router", "thresholds", -1), 1e9), "last threshold"),
    ("missing-value bin dropped", lambda d: d["tree"]["nodes"][0]["router"]["leaf_stats"].pop(), "leaf_stats"),
    ("router feature out of range", _set((*ROOT, "router", "feature"), 99), "feature"),
    ("unknown splitter", _set((*ROOT, "router", "splitter"), "poisson"), "splitter: unknown name"),
    ("unknown router kind", _set((*ROOT, "router", "kind"), "spline"), "router kind"),
    ("routing rows differ", _set((*ROOT, "routing_features"), [3]), "routing_features"),
    ("bin to no child", _set((*ROOT, "bin_to_partition", 0), 99), "bin_to_partition"),
    ("bin table short", lambda d: d["tree"]["nodes"][0]["bin_to_partition"].pop(), "bin_to_partition"),
    ("partitions differ", _set((*ROOT, "num_partitions"), 99), "num_partitions"),
    ("pair feature of two columns", _set((*ROOT, "pair_candidates", 0, 2, "columns"), [0, 1]), "columns"),
    ("pair router loops", lambda d: _pair_router_nodes(d)[0].update(left=0), "left"),
    ("pair feature off its axis", _flip_axis, "feature|kind"),
    ("pair feature not read", lambda d: _pair_router_nodes(d)[0].update(feature=99), "not a column of its axis"),
    ("pair bin out of range", _update_all(_pair_router_nodes, True, bin=99), "bin"),
    ("categorical router loops", _update_all(_categorical_router_nodes, False, other_child=0), "other_child"),
    ("categorical split row", _update_all(_categorical_router_nodes, False, split_category=0), "split_category"),
    ("class weights", lambda d: d["tree"]["nodes"][1]["class_weights"][0].pop(), "class_weights"),
    ("NaN class weight", _set_class_weight(math.nan), r"class_weights\[0\]\[0\]: expected a number >= 0"),
    ("infinite class weight", _set_class_weight(math.inf), r"class_weights\[0\]\[0\]: expected a number >= 0"),
    ("negative class weight", _set_class_weight(-0.5), r"class_weights\[0\]\[0\]: expected a number >= 0"),
    ("router growth limit", _set(("tree", "inner_params", "min_samples_leaf"), 0), "min_samples_leaf"),
    ("fitted without nodes", _set(("tree", "nodes"), []), "nodes"),
    ("class labels", _set(("classes",), [["a", "b", "c"]]), "classes_"),
    ("repeated labels", _set(("classes",), [["a", "a"]]), "distinct"),
    ("label of no kind", _set(("classes", 0, 1), {"a": 1}), r"classes\[0\]\[1\]: expected a string"),
    ("null label", _set(("classes", 0, 0), None), r"classes\[0\]\[0\]: expected a string"),
    ("labels not a list", _set(("classes",), 5), "classes: expected a list"),
    ("parameters nested deeply", _set(("params", "categorical_features"), _deep(100_000)), "params: nested deeper"),
    ("single output of two", lambda d: d["tree"].update(n_classes=[2, 2]), "class_weights|single_output"),
    ("feature names of another width", _set(("feature_names",), ["a", "b"]), "feature_names: expected a list of 7"),
    ("feature names not text", _set(("feature_names",), [1, 2, 3, 4, 5, 6, 7]), "feature_names"),
]


@pytest.fixture(scope="module")
def description():
    """A refined tree with univariate, dummy, categorical and pair routers."""
    rng = np.random.default_rng(0)
    X, category = _with_category(rng, _features(rng, n=500))
    y = ((category == 1) ^ (X[:, 0] > 0) ^ (X[:, 2] > 0)).astype(int)
    tree = ClassificationLumardTree(max_depth=4, categorical_features=[[4, 5, 6]], pair_candidates=3,
                                    router_max_leaves=3).fit(X, y)
    refine(tree, X, y, n_runs=1)
    tree.classes_ = ["no", "yes"]
    assert {("pair", 2), ("categorical", 1), ("univariate", 0), ("univariate", 1)} <= _router_kinds(tree)
    return json.loads(json.dumps(tree.to_dict()))


@pytest.mark.parametrize(("change", "message"), [case[1:] for case in MALFORMED], ids=[case[0] for case in MALFORMED])
def test_malformed_descriptions_are_refused(description, change, message):
    ClassificationLumardTree.from_dict(copy.deepcopy(description))  # the fixture itself loads
    broken = copy.deepcopy(description)
    change(broken)
    with pytest.raises(ValueError, match=message):
        ClassificationLumardTree.from_dict(broken)


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, 1e39])
def test_leaf_values_that_no_data_gives_are_refused(value):
    """They predicted NaN or infinities, and refining a tree of NaN leaves failed with an IndexError."""
    description = _make("absolute_error")[0].to_dict()
    _leaf(description)["value"][0] = value
    with pytest.raises(ValueError, match=r"value\[0\]: expected a finite number of float32's range"):
        RegressionLumardTree.from_dict(description)


@pytest.fixture(scope="module")
def tao_model():
    """The description of a TAOClassifier fitted on a frame with a categorical column, its penalty chosen by
    validation, and the frame."""
    rng = np.random.default_rng(1)
    X = _features(rng, n=200)
    frame = pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "colour": rng.choice(["red", "green", "blue"], size=200)})
    y = np.where((X[:, 0] > 0) ^ (frame["colour"] == "red"), "yes", "no")
    model = TAOClassifier(max_depth=3, random_state=0).fit(frame, y)
    assert model.validation_curve_ is not None and model.encoding_.categorical_columns
    return json.loads(json.dumps(model.to_dict())), frame


def _drop_first_column(description):
    description["encoding"]["columns"].pop(0)
    description["feature_names"].pop(0)


TAO_MALFORMED = [
    ("NaN penalty", _set(("split_penalty",), math.nan), "split_penalty: expected a finite number >= 0"),
    ("negative penalty", _set(("split_penalty",), -1), "split_penalty: expected a finite number >= 0"),
    ("null penalty", _set(("split_penalty",), None), "split_penalty: expected a finite number >= 0"),
    ("no penalty", lambda d: d.pop("split_penalty"), "split_penalty: missing"),
    ("curve as a list", _set(("validation_curve",), []), "validation_curve: expected null or a dict"),
    ("curve of a NaN score", _set(("validation_curve", "scores", 0), math.nan), r"validation_curve\.scores"),
    ("curve of uneven lists", lambda d: d["validation_curve"]["leaves"].pop(), r"validation_curve\.leaves"),
    ("unknown parameter", _set(("params", "depth"), 3), "params: unknown parameters"),
    ("bad parameter", _set(("params", "max_categories"), 0), "params: .*max_categories"),
    ("no encoding", lambda d: d.pop("encoding"), "encoding: expected a dict"),
    ("encoding of another width", _drop_first_column, "encoding: makes 4 columns, but the tree reads 5"),
    ("encoding of other names", _set(("encoding", "columns", 0, "name"), "z"),
     "encoding: the names of its columns differ from feature_names"),
    ("category not a text", _set(("encoding", "columns", 2, "categories", 0), [1]),
     r"encoding: columns\[2\]\.categories"),
    ("group beyond the columns", _set(("encoding", "groups"), [[7]]), "encoding: groups"),
    ("label of no kind", _set(("classes", 0, 0), [1]), r"classes\[0\]\[0\]"),
    ("NaN class weight", _set_class_weight(math.nan), r"nodes\[\d+\]\.class_weights"),
]


@pytest.mark.parametrize(("change", "message"), [case[1:] for case in TAO_MALFORMED],
                         ids=[case[0] for case in TAO_MALFORMED])
def test_malformed_estimator_files_are_refused(tao_model, change, message, tmp_path):
    description, _ = tao_model
    TAOClassifier.from_dict(copy.deepcopy(description))  # the fixture itself loads
    broken = copy.deepcopy(description)
    change(broken)
    path = tmp_path / "model.json"
    path.write_text(json.dumps(broken))  # NaN as JSON's bare literal, which Python's json reads
    with pytest.raises(ValueError, match=f"tree description: {message}"):
        LumardTrees.load(path)


def test_descriptions_survive_plain_json(description):
    tree = ClassificationLumardTree.from_dict(copy.deepcopy(description))
    assert json.loads(json.dumps(tree.to_dict())) == description


def _label_numbers(X, count):
    return np.searchsorted([-0.5, 0.5][: count - 1], X[:, 0])


def _labelled(labels):
    return lambda X: np.asarray(labels)[_label_numbers(X, len(labels))]


def _two_outputs(X):
    """One column per output, each with its own labels: a DataFrame of a text and a number column."""
    return pd.DataFrame({"size": np.array(["small", "large"])[_label_numbers(X, 2)],
                         "grade": np.array([10, 20, 30])[np.searchsorted([-0.3, 0.6], X[:, 2])]})


LABELS = {
    "text": _labelled(["cat", "dog", "eel"]),
    "minus_one_one": _labelled([-1, 1]),
    "zero_thousand": _labelled([0, 1000]),
    "booleans": _labelled([False, True]),
    "whole_floats": _labelled([0.0, 2.0, 7.0]),
    "non_finite_names": _labelled(["-Infinity", "Infinity", "NaN"]),
    "two_outputs": _two_outputs,
}


class TestClassLabels:
    @pytest.mark.parametrize("trip", ROUND_TRIPS)
    @pytest.mark.parametrize("kind", LABELS)
    def test_labels_round_trip(self, kind, trip, rng, tmp_path):
        X = _features(rng)
        y = LABELS[kind](X)
        truth = np.asarray(y)
        tree = ClassificationLumardTree(max_depth=3).fit(X, y)
        expected = [np.unique(column) for column in truth.reshape(len(X), -1).T]
        assert all(np.array_equal(a, b) for a, b in zip(np.atleast_1d(tree.n_classes_), map(len, expected)))
        predicted = tree.predict(X)
        assert predicted.dtype.kind == truth.dtype.kind and np.mean(predicted == truth) > 0.9
        copy_ = ROUND_TRIPS[trip](tree, tmp_path)
        classes = copy_.classes_ if isinstance(y, pd.DataFrame) else [copy_.classes_]
        assert all(np.array_equal(a, b) for a, b in zip(classes, expected))
        assert np.array_equal(copy_.predict(X), predicted) and copy_.predict(X).dtype.kind == predicted.dtype.kind
        refine(copy_, X, y, n_runs=1)  # refinement takes the same labels
        assert np.mean(copy_.predict(X) == truth) >= np.mean(predicted == truth)

    def test_several_outputs_with_labels_of_different_types(self, rng, tmp_path):
        X = _features(rng)
        y = np.column_stack([_interaction_labels(X, rng), (X[:, 3] > 0).astype(int) * 2 + (X[:, 2] > 0)])
        tree = ClassificationLumardTree(max_depth=4).fit(X, y)
        tree.classes_ = [["no", "yes"], [10, 20, 30, 40]]
        predicted = tree.predict(X)
        assert predicted.dtype == object and set(predicted[:, 1]) <= {10, 20, 30, 40}
        assert np.array_equal(_through_file(tree, tmp_path).predict(X), predicted)

    @pytest.mark.parametrize("labels", [["cat"], ["cat", "dog", "eel"], [["cat", "dog"], ["a", "b"]], ["x", "x"], 5])
    def test_labels_must_match_the_classes(self, rng, labels):
        X = _features(rng)
        tree = ClassificationLumardTree(max_depth=3).fit(X, _interaction_labels(X, rng))
        with pytest.raises(ValueError, match="classes_"):
            tree.classes_ = labels

    def test_fit_replaces_labels_set_before(self, rng):
        X = _features(rng)
        tree = ClassificationLumardTree(max_depth=2)
        tree.classes_ = ["a", "b", "c"]
        tree.fit(X, _interaction_labels(X, rng) * 5)
        assert np.array_equal(tree.classes_, [0, 5])

    @pytest.mark.parametrize("case", ["classification", "multi_output_entropy", "absolute_error"])
    def test_files_of_the_first_format_still_load(self, case, tmp_path):
        """They wrote non-finite floats as bare literals and, by default, no class labels."""
        tree, X = _make(case)
        old = {**tree.to_dict(), "format_version": 1}
        if "classes" in old:
            old["classes"] = None
        path = tmp_path / "old.json"
        path.write_text(json.dumps(old))
        assert "Infinity" in path.read_text() and "\"Infinity\"" not in path.read_text()
        loaded = LumardTrees.load(path)
        assert loaded.to_dict()["tree"] == tree.to_dict()["tree"]
        assert np.array_equal(loaded.predict(X), tree.predict(X))
        if isinstance(tree, ClassificationLumardTree):
            classes = loaded.classes_ if tree.n_outputs_ > 1 else [loaded.classes_]
            assert [c.tolist() for c in classes] == [list(range(k)) for k in np.atleast_1d(tree.n_classes_)]


def _entry_paths(value, path=()):
    """The path (keys and list positions) of every entry below ``value``."""
    entries = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for key, item in entries:
        yield (*path, key)
        yield from _entry_paths(item, (*path, key))


JUNK = [-1, 0, 1, 2, 3, 7, 2**64, 0.5, -0.5, 1e39, 1e308, math.inf, -math.inf, math.nan, "gini", "NaN", "", None,
        [], [0], [[0]], {}, {"a": 1}, True, False, _deep(100_000)]


def _assert_usable(model, X):
    """The model predicts, gives probabilities and importances that are numbers, and its tree refines."""
    model.predict(X)
    probabilities = model.predict_proba(X)
    for output in probabilities if isinstance(probabilities, list) else [probabilities]:
        assert np.all((output >= 0) & (output <= 1)) and np.allclose(output.sum(axis=1), 1)
    assert np.all(np.isfinite(model.feature_importances_))
    tree = getattr(model, "tree_", model)
    X_tree = model.encoding_.encode(X) if hasattr(model, "encoding_") else X
    tree.classes_ = None
    refine(tree, X_tree, tree.predict(X_tree), n_runs=1)


@pytest.mark.parametrize("kind", [ClassificationLumardTree, TAOClassifier])
def test_random_corruption_is_refused_or_harmless(kind, description, tao_model):
    """Every corrupted description, in the native part or elsewhere, either loads into a model that is usable, or
    is refused with a ValueError."""
    rng = np.random.default_rng(11)
    if kind is TAOClassifier:
        description, X = tao_model
    else:
        X, _ = _with_category(rng, _features(rng, n=60))
    # Half of the corruptions in the native part, half spread over the other entries.
    native = list(_entry_paths(description["tree"], ("tree",)))
    others = [[(key,), *_entry_paths(value, (key,))] for key, value in description.items() if key != "tree"]
    for _ in range(400):
        broken = copy.deepcopy(description)
        paths = native if rng.random() < 0.5 else others[rng.integers(len(others))]
        path = paths[rng.integers(len(paths))]
        target = broken
        for step in path[:-1]:
            target = target[step]
        if rng.random() < 0.2:
            del target[path[-1]]
        else:
            target[path[-1]] = JUNK[rng.integers(len(JUNK))]
        try:
            model = kind.from_dict(broken)
        except ValueError:
            continue
        _assert_usable(model, X)
