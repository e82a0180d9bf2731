"""Ctrl-C during a refinement: KeyboardInterrupt comes soon, and the tree left behind is whole.

Before, the signal waited until the refinement ended; the engine now asks for it between
nodes and between the candidate routers of a node.
"""

import contextlib
import os
import signal
import threading
import time

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree

REFINEMENT = dict(n_runs=20, lambda_=0.0)


@pytest.fixture(scope="module")
def problem():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(60_000, 20)).astype(np.float32)
    y = (X[:, 0] * X[:, 1] + np.sin(3 * X[:, 2]) + 0.3 * rng.normal(size=len(X)) > 0).astype(np.int64)
    return X, y, ClassificationLumardTree(max_depth=12).fit(X, y).to_dict()


@contextlib.contextmanager
def _ctrl_c_after(seconds):
    """Sends SIGINT to the process `seconds` after entering; one that comes after leaving is dropped, so that a
    late signal fails the test instead of stopping the test run."""
    armed = threading.Event()
    armed.set()

    def interrupt(*_):
        if armed.is_set():
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, interrupt)
    timer = threading.Timer(seconds, os.kill, args=(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        yield
    finally:
        armed.clear()
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)


def _class_weights_by_node(tree, X, y):
    """The weights of each class among the samples that pass through each node."""
    return (tree.decision_path(X).T @ np.eye(len(tree.classes_))[y]).tolist()


def _timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_ctrl_c_stops_a_refinement_soon_and_leaves_a_whole_tree(problem, n_jobs, tmp_path):
    X, y, fitted = problem
    whole = ClassificationLumardTree.from_dict(fitted)
    full = _timed(lambda: Pombrel.Pombrel(whole, X, y, **REFINEMENT, n_jobs=n_jobs))

    tree = ClassificationLumardTree.from_dict(fitted)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt), _ctrl_c_after(full / 5):
        Pombrel.Pombrel(tree, X, y, **REFINEMENT, n_jobs=n_jobs)
    assert time.perf_counter() - start < full * 0.7

    # the tree stopped between two nodes: some changed, and its statistics are those of its routing
    assert tree.to_dict() not in (fitted, whole.to_dict())
    stored = [node["class_weights"][0] for node in tree.to_dict()["tree"]["nodes"]]
    assert stored == _class_weights_by_node(tree, X, y)
    tree.save(tmp_path / "interrupted.json")
    loaded = ClassificationLumardTree.load(tmp_path / "interrupted.json")
    assert loaded.to_dict() == tree.to_dict()
    assert np.array_equal(loaded.predict(X), tree.predict(X))
    Pombrel.Pombrel(tree, X, y, **REFINEMENT, n_jobs=n_jobs)
    assert tree.score(X, y) >= loaded.score(X, y)


def test_a_refinement_without_ctrl_c_ends_as_before(problem):
    """Asking for signals changes nothing: the refinement on the main thread equals one on another thread, which
    never asks."""
    X, y, fitted = problem
    here = ClassificationLumardTree.from_dict(fitted)
    Pombrel.Pombrel(here, X, y, n_runs=2)
    elsewhere = ClassificationLumardTree.from_dict(fitted)
    thread = threading.Thread(target=Pombrel.Pombrel, args=(elsewhere, X, y), kwargs=dict(n_runs=2))
    thread.start()
    thread.join()
    assert here.to_dict() == elsewhere.to_dict()
