import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings

from LumardTrees import RegressionLumardTree
from LumardTrees._export import shown_tree
from LumardTrees._shown_nodes import NodeStatistics
from random_trees import refined_trees

_RANDOM_TREES = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@_RANDOM_TREES
@given(refined_trees(linear_leaves=True))
def test_each_node_shown_is_named_by_its_id_in_the_tree(problem):
    tree = problem.tree
    top, _ = shown_tree(tree)
    compact = top.node.structure
    ids = np.empty(compact.n_nodes, dtype=np.int64)
    for box in top.boxes():
        ids[box.node.id] = box.id
    assert len(list(top.boxes())) == compact.n_nodes
    np.testing.assert_array_equal(ids[tree.compacted().apply(problem.inputs)], tree.apply(problem.inputs))
    np.testing.assert_array_equal(tree.structure.is_leaf[ids], compact.is_leaf)
    # A row passes a node shown exactly when it passes the node of the tree its id names.
    np.testing.assert_array_equal(tree.decision_path(problem.inputs).toarray()[:, ids],
                                  tree.compacted().decision_path(problem.inputs).toarray())
    again, _ = shown_tree(tree.compacted())
    assert [box.id for box in again.boxes()] == [box.node.id for box in again.boxes()]


@_RANDOM_TREES
@given(refined_trees(linear_leaves=True))
def test_node_statistics_are_those_of_the_training_rows_that_pass_through_each_node(problem):
    compact = problem.tree.compacted()
    statistics = NodeStatistics.of(compact.structure)
    passing = compact.decision_path(problem.X).T.tocsr().astype(bool)  # per node, the rows through it
    y = problem.y.reshape(len(problem.y), -1)
    for node in compact.structure.pre_order().tolist():
        rows = passing[node].indices
        assert statistics.samples[node] == len(rows)
        if not isinstance(compact, RegressionLumardTree):
            counts = [np.bincount(y[rows, o].astype(int), minlength=len(w))
                      for o, w in enumerate(compact.structure.output_class_weights(node))]
            np.testing.assert_array_equal(statistics.class_weights[node], np.concatenate(counts))
        elif compact.criterion == "squared_error" and len(rows):
            np.testing.assert_allclose(statistics.means[node], y[rows].mean(axis=0), rtol=1e-6, atol=1e-6)
            np.testing.assert_allclose(statistics.spreads[node], y[rows].std(axis=0), rtol=1e-3, atol=1e-3)
        else:
            assert np.isnan(statistics.means[node]).all() or not len(rows)


def test_a_node_of_equal_targets_has_no_spread():
    # Its float32 moments round: the difference of its mean square and its squared mean is not quite 0.
    X = np.arange(6, dtype=np.float32).reshape(-1, 1)
    tree = RegressionLumardTree(max_depth=1).fit(X, [7.2, 7.2, 7.2, -1.1, 0.4, 2.0])
    statistics = NodeStatistics.of(tree.compacted().structure)
    assert statistics.spreads[tree.compacted().apply(X[:1]), 0].tolist() == [0.0]
