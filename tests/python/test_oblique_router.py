"""Trees holding an oblique router: description, loading, prediction and copies."""

import copy
import pickle

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree

NAN, INF = np.nan, np.inf

# (x0, x1, x2) and the side of the plane; x1 is not read.
SAMPLES = [
    ((1.0, 5.0, 1.0), 0),  # -0.5
    ((1.0, 0.0, 1.5), 0),  # exactly 0 goes to bin 0
    ((1.0, NAN, 2.0), 1),  # 0.5; a missing value in an unread row changes nothing
    ((0.0, 0.0, 0.0), 1),
    ((2.0, 0.0, 0.0), 0),
    ((NAN, 0.0, 0.0), 2),
    ((0.0, 0.0, INF), 2),
    ((-INF, 0.0, 0.0), 2),
]


@pytest.mark.parametrize("missing_child", [0, 1])
def test_a_described_oblique_router_routes_and_round_trips(oblique_stump, missing_child):
    description = oblique_stump(missing_child)
    tree = ClassificationLumardTree.from_dict(copy.deepcopy(description))
    X = np.array([sample for sample, _ in SAMPLES], dtype=np.float32)
    expected = [missing_child if side == 2 else side for _, side in SAMPLES]
    assert list(tree.predict(X)) == expected
    assert tree.to_dict() == description
    assert pickle.loads(pickle.dumps(tree)).to_dict() == description


def test_refinement_handles_a_tree_holding_an_oblique_router(oblique_stump):
    tree = ClassificationLumardTree.from_dict(oblique_stump(1))
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 3)).astype(np.float32)
    X[::10, 2] = np.nan
    y = (X[:, 1] > 0).astype(int)
    before = tree.score(X, y)
    Pombrel.Pombrel(tree, X, y, n_runs=2)
    assert tree.score(X, y) >= before
    assert ClassificationLumardTree.from_dict(tree.to_dict()).to_dict() == tree.to_dict()


def _set(key, value):
    return lambda router: router.__setitem__(key, value)


MALFORMED = [
    ("no rows", _set("rows", []), r"router\.rows: an oblique router reads at least one row"),
    ("row twice", _set("rows", [2, 2]), r"router\.rows\[1\]: a row appears once"),
    ("row out of range", _set("rows", [2, 3]), r"router\.rows\[1\]"),
    ("weight short", _set("weights", [1.0]), r"router\.weights: expected one entry per row \(2\)"),
    ("zero weight", _set("weights", [1.0, 0.0]), r"router\.weights\[1\]: expected a finite non-zero number"),
    ("nan weight", _set("weights", [NAN, 1.0]), r"router\.weights\[0\]"),
    ("negative spread", _set("spreads", [1.0, -1.0]), r"router\.spreads\[1\]: expected a finite positive number"),
    ("infinite bias", _set("bias", INF), r"router\.bias: expected a finite number"),
    ("no bias", lambda router: router.pop("bias"), r"router\.bias"),
    ("three leaves", _set("num_leaves", 3), r"router\.(num_leaves|leaf_stats)"),
    ("missing-value bin dropped", lambda router: router["leaf_stats"].pop(), r"router\.leaf_stats"),
]


@pytest.mark.parametrize(("change", "message"), [case[1:] for case in MALFORMED], ids=[case[0] for case in MALFORMED])
def test_malformed_oblique_routers_are_refused(oblique_stump, change, message):
    description = oblique_stump(1)
    root = description["tree"]["nodes"][description["tree"]["root"]]
    change(root["router"])
    with pytest.raises(ValueError, match=message):
        ClassificationLumardTree.from_dict(description)


def test_routing_rows_must_be_the_router_rows(oblique_stump):
    description = oblique_stump(1)
    description["tree"]["nodes"][description["tree"]["root"]]["routing_features"] = [0, 2]
    with pytest.raises(ValueError, match="routing_features"):
        ClassificationLumardTree.from_dict(description)
