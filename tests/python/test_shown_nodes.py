import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings

from LumardTrees import RegressionLumardTree
from LumardTrees._shown_nodes import NodeStatistics, _model_ids
from random_trees import refined_trees

_RANDOM_TREES = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@_RANDOM_TREES
@given(refined_trees())
def test_each_node_of_the_compacted_tree_is_named_by_its_id_in_the_tree(problem):
    tree = problem.tree
    compact = tree.compacted()
    ids = _model_ids(tree)
    assert len(ids) == compact.n_nodes
    np.testing.assert_array_equal(ids[compact.apply(problem.inputs)], tree.apply(problem.inputs))
    np.testing.assert_array_equal(tree.structure.is_leaf[ids], compact.structure.is_leaf)
    np.testing.assert_array_equal(_model_ids(compact), np.arange(compact.n_nodes))


@_RANDOM_TREES
@given(refined_trees())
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
