import math
import re
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from LumardTrees._class_labels import class_numbers

refine = Pombrel.Pombrel
N = 120


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(N, 3)).astype(np.float32)
    labels = np.where(X[:, 0] + X[:, 1] > 0, 1, -1)
    return X, labels, (X[:, 0] * 2 + X[:, 2]).astype(np.float32)


def _frame(X, names=("a", "b", "c")):
    return pd.DataFrame(X, columns=list(names))


def _trees(data):
    X, labels, targets = data
    return {
        "classification": (ClassificationLumardTree(max_depth=3).fit(X, labels), labels),
        "regression": (RegressionLumardTree(max_depth=3).fit(X, targets), targets),
        "named": (ClassificationLumardTree(max_depth=3).fit(_frame(X), labels), labels),
    }


def _with(values, row, value):
    changed = np.array(values, dtype=np.result_type(values, np.asarray(value)))
    changed[row] = value
    return changed


ONES = np.ones(N)

# (tree, arguments replacing the good ones, message); every call is refused
# before anything changes.
REFUSED = {
    "lambda_ NaN": ("classification", dict(lambda_=math.nan), "lambda_ must be a finite number >= 0; got nan"),
    "lambda_ negative": ("regression", dict(lambda_=-0.5), "lambda_ must be a finite number >= 0; got -0.5"),
    "lambda_ infinite": ("classification", dict(lambda_=math.inf), "got inf"),
    "lambda_ text": ("classification", dict(lambda_="0.1"), "lambda_ must be a finite number >= 0; got '0.1'"),
    "lambda_ array": ("classification", dict(lambda_=np.zeros(N)), "got a ndarray"),
    "n_runs negative": ("classification", dict(n_runs=-1), "n_runs must be an integer >= 0; got -1"),
    "n_runs fractional": ("regression", dict(n_runs=2.5), "n_runs must be an integer >= 0; got 2.5"),
    "tao_pair_scale text": ("classification", dict(tao_pair_scale="1"), "tao_pair_scale must be finite and non-negative"),
    "weight negative": ("classification", dict(sample_weight=_with(ONES, 3, -1.0)),
                        "sample_weight must hold finite weights >= 0; 1 do not (the first is -1.0, row 3)"),
    "weight NaN": ("regression", dict(sample_weight=_with(ONES, 7, np.nan)), "(the first is nan, row 7)"),
    "weights all zero": ("classification", dict(sample_weight=np.zeros(N)), "sample_weight must not be all zero"),
    "label fractional": ("classification", dict(y=lambda y: _with(y, 2, 0.5)),
                         "y must hold labels among the tree's classes_; 1 do not (the first is 0.5, row 2)"),
    "label NaN": ("classification", dict(y=lambda y: _with(y, 4, np.nan)), "(the first is nan, row 4)"),
    "label unseen": ("classification", dict(y=lambda y: _with(y, 5, 0)), "(the first is 0, row 5)"),
    "label of another type": ("classification", dict(y=lambda y: y.astype(str)), f"{N} do not (the first is '"),
    "label of one output": ("classification", dict(y=lambda y: np.column_stack([y, y])),
                            "ClassificationTaoAdapter: y.n_rows must match tree nOutputs"),
    "target NaN": ("regression", dict(y=lambda y: _with(y, 1, np.nan)),
                   "y must hold finite targets; 1 do not (the first is nan, row 1)"),
    "target infinite": ("regression", dict(y=lambda y: _with(y, 9, -np.inf)), "(the first is -inf, row 9)"),
    "X extra column": ("classification", dict(X=lambda X: np.hstack([X, X[:, :1]])),
                       "X has 4 features, but ClassificationLumardTree is expecting 3 features as input."),
    "X missing column": ("regression", dict(X=lambda X: X[:, :2]), "X has 2 features"),
    "DataFrame reordered": ("named", dict(X=lambda X: _frame(X)[["c", "b", "a"]]), "must be in the same order"),
    "DataFrame renamed": ("named", dict(X=lambda X: _frame(X, "abd")), "unseen at fit time:\n- d\n"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_refused_calls_leave_the_tree_as_it_was(case, data):
    kind, changes, message = REFUSED[case]
    tree, y = _trees(data)[kind]
    arguments = {"X": data[0], "y": y}
    for name, value in changes.items():
        arguments[name] = value(arguments[name]) if callable(value) else value
    before = tree.to_dict()
    with pytest.raises(ValueError, match=re.escape(message)) as refusal:
        refine(tree, **arguments)
    assert tree.to_dict() == before
    assert len(str(refusal.value)) < 200  # a summary, never an array


# Arguments of the wrong kind or size: (tree, arguments replacing the good ones, error, message start). The
# error names the argument, and its kind is that of the fault: TypeError for what is no array at all or holds
# objects that are not numbers, ValueError for values out of range.
WRONG_KIND = {
    "n_runs beyond 64 bits": ("classification", dict(n_runs=2**70), ValueError,
                              "n_runs must be at most 2**64 - 1; got 1180591620717411303424"),
    "n_runs None": ("regression", dict(n_runs=None), ValueError, "n_runs must be an integer >= 0; got None"),
    "lambda_ beyond floats": ("classification", dict(lambda_=10**400), ValueError,
                              "lambda_ must be a finite number >= 0; got 1000"),
    "X None": ("classification", dict(X=None), TypeError, "X must be array-like; got None"),
    "X objects": ("regression", dict(X=lambda X: [[object()] * 3] * N), TypeError,
                  "X could not be converted to float32: float() argument must be"),
    "X words": ("classification", dict(X=lambda X: [["a", "b", "c"]] * N), ValueError,
                "X could not be converted to float32: could not convert string to float: 'a'"),
    "X ragged": ("regression", dict(X=lambda X: [[1.0, 2.0, 3.0], [1.0]]), ValueError,
                 "X could not be converted to float32: setting an array element with a sequence"),
    "y None": ("classification", dict(y=None), TypeError, "y must be array-like; got None"),
    "y None, regression": ("regression", dict(y=None), TypeError, "y must be array-like; got None"),
    "label beyond 64 bits": ("classification", dict(y=2**70), ValueError, "y could not be converted to uint64"),
    "label object": ("classification", dict(y=object()), TypeError, "y could not be converted to uint64"),
    "labels complex": ("classification", dict(y=lambda y: (y * 1j).tolist()), ValueError,
                       "y could not be converted to an array: Complex data not supported"),
    "targets words": ("regression", dict(y=lambda y: ["a"] * N), ValueError,
                      "y could not be converted to float32: could not convert string to float: 'a'"),
    "weights words": ("classification", dict(sample_weight=["heavy"] * N), ValueError,
                      "sample_weight could not be converted to float32: could not convert string"),
    "weights complex": ("regression", dict(sample_weight=[1j] * N), TypeError,
                        "sample_weight could not be converted to float32"),
    "penalty_scope long": ("classification", dict(penalty_scope=list(range(10_000))), ValueError,
                           'penalty_scope must be "node" or "tree"; got [0, 1, 2, 3, 4, 5, ...]'),
}


@pytest.mark.parametrize("case", WRONG_KIND)
def test_arguments_of_the_wrong_kind_are_refused_by_name(case, data):
    kind, changes, error, message = WRONG_KIND[case]
    tree, y = _trees(data)[kind]
    arguments = {"X": data[0], "y": y}
    for name, value in changes.items():
        arguments[name] = value(arguments[name]) if callable(value) else value
    before = tree.to_dict()
    with pytest.raises(error, match=f"^{re.escape(message)}") as refusal:
        refine(tree, **arguments)
    assert tree.to_dict() == before
    assert "\n" not in str(refusal.value) and len(str(refusal.value)) < 200


def test_numpy_names_what_it_cannot_convert_in_an_array_and_a_note_names_the_argument(data):
    X, labels, _ = data
    tree = ClassificationLumardTree(max_depth=2).fit(X, labels)
    with pytest.raises(ValueError) as numpy_refusal:
        np.asarray(np.full(X.shape, "a"), dtype=np.float64)
    with pytest.raises(ValueError) as refusal:
        refine(tree, np.full(X.shape, "a"), labels)
    assert str(refusal.value) == str(numpy_refusal.value)
    assert refusal.value.__notes__ == ["(converting X to float32)"]


def test_the_largest_run_count_is_taken(data):
    X, labels, _ = data
    tree = ClassificationLumardTree(max_depth=3).fit(X, labels)
    expected = ClassificationLumardTree(max_depth=3).fit(X, labels)
    refine(expected, X, labels, n_runs=50)  # a run ends at the first sweep that changes nothing
    refine(tree, X, labels, n_runs=2**64 - 1)
    assert tree.to_dict() == expected.to_dict()


def test_checks_come_in_their_order(data):
    X, labels, _ = data
    tree = ClassificationLumardTree(max_depth=3).fit(X, labels)
    problems = [
        ("lambda_", dict(lambda_=-1.0)),
        ("n_runs", dict(n_runs=-1)),
        ("sample_weight", dict(sample_weight=-ONES)),
        ("y", dict(y=labels * 2)),
        ("X", dict(X=np.hstack([X, X]))),
    ]
    for first, (name, _) in enumerate(problems):
        arguments = {"X": X, "y": labels}
        for _, changes in problems[first:]:
            arguments.update(changes)
        with pytest.raises(ValueError, match=f"^{name} "):
            refine(tree, **arguments)
    # the engine's own checks come before all of them
    with pytest.raises(ValueError, match=re.escape("y must be 1-D (n_samples,) or 2-D (n_samples, n_outputs)")):
        refine(tree, X, labels[:, None, None], lambda_=-1.0)


def _read_only(array):
    array = np.array(array)
    array.flags.writeable = False
    return array


def _memory_mapped(tmp_path):
    def convert(array):
        path = tmp_path / f"{len(list(tmp_path.iterdir()))}.npy"
        np.save(path, np.asarray(array))
        return np.load(path, mmap_mode="r")

    return convert


INPUT_KINDS = {
    "lists": lambda _: lambda a: np.asarray(a).tolist(),
    "pandas": lambda _: lambda a: pd.DataFrame(a) if np.ndim(a) == 2 else pd.Series(a),
    "read_only": lambda _: _read_only,
    "memory_mapped": _memory_mapped,
    "float64_fortran": lambda _: lambda a: np.asfortranarray(np.asarray(a, dtype=np.float64)),
}


@pytest.mark.parametrize("kind", INPUT_KINDS)
@pytest.mark.parametrize("tree_kind", ["classification", "regression"])
def test_every_input_kind_refines_like_plain_arrays(kind, tree_kind, data, tmp_path):
    convert = INPUT_KINDS[kind](tmp_path)
    X = data[0]
    weights = np.linspace(0.5, 2.0, N)
    plain, y = _trees(data)[tree_kind]
    given, _ = _trees(data)[tree_kind]
    refine(plain, X, y, sample_weight=weights, n_runs=2)
    refine(given, convert(X), convert(y), sample_weight=convert(weights), n_runs=np.int64(2))
    assert given.to_dict() == plain.to_dict()


def test_string_labels_refine_like_their_class_numbers(data):
    X, labels, _ = data
    names = np.array(["no", "yes"])[(labels > 0).astype(int)]
    by_name = ClassificationLumardTree(max_depth=4).fit(X, names)
    by_number = ClassificationLumardTree(max_depth=4).fit(X, (labels > 0).astype(int))
    refine(by_name, X, names, n_runs=3)
    refine(by_number, X, (labels > 0).astype(int), n_runs=3)
    assert by_name.to_dict()["tree"] == by_number.to_dict()["tree"]


@pytest.mark.parametrize("column", [
    np.array([3, 1, 7, 1, 3, 9]),
    np.array([1.0, 3.0, np.nan, 0.5, 7.0, 1.0]),
    np.array(["b", "a", "c", "a", "NaN", "b"]),
    np.array([True, False, True, True, False, True]),
])
def test_distinct_labels_are_looked_up_like_every_label(column):
    labels = np.array([7, 3, 1, "a", "b", "NaN"], dtype=object)
    looked_up = class_numbers(column, labels)
    one_by_one = class_numbers(column.astype(object), labels)
    assert np.array_equal(looked_up, one_by_one)
    assert looked_up.tolist() == [labels.tolist().index(v) if v in labels.tolist() else -1 for v in column.tolist()]


@pytest.mark.parametrize("step", ["fit", "predict", "refine"])
def test_float32_samples_are_not_copied(step):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(100_000, 40)).astype(np.float32)
    X.flags.writeable = False
    y = (X[:, 0] > 0).astype(np.int64)
    tree = ClassificationLumardTree(max_depth=1)
    if step != "fit":
        tree.fit(X, y)
    run = {"fit": lambda: tree.fit(X, y), "predict": lambda: tree.predict(X),
           "refine": lambda: refine(tree, X, y, n_runs=0)}[step]
    tracemalloc.start()
    try:
        run()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < X.nbytes / 2
