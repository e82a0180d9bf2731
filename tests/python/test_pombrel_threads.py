"""One tree used from several threads: a refinement holds the tree alone, and whatever else uses the tree waits for it.

Before the tree had a guard, two refinements of one tree failed with "routed partition
out of range" and left a corrupted tree, and a prediction during a refinement failed or
crashed the interpreter.
"""

import signal
import threading

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

ROUNDS = 4
REFINEMENT = dict(n_runs=3, lambda_=0.0005)


@pytest.fixture(scope="module")
def problem():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(20_000, 10)).astype(np.float32)
    y = (X[:, 0] * X[:, 1] + X[:, 2] > 0).astype(np.int64)
    return X, y, ClassificationLumardTree(max_depth=8).fit(X, y).to_dict()


def _fresh(problem):
    return ClassificationLumardTree.from_dict(problem[2])


def _refined_in_turn(problem, times):
    X, y, _ = problem
    tree = _fresh(problem)
    for _ in range(times):
        Pombrel.Pombrel(tree, X, y, **REFINEMENT)
    return tree.to_dict()


def _together(*tasks):
    """Runs the tasks on threads of their own, started at once; the errors they raised."""
    start = threading.Barrier(len(tasks))
    errors = []

    def run(task):
        start.wait()
        try:
            task()
        except Exception as error:  # noqa: BLE001 - every error is the finding
            errors.append(error)

    threads = [threading.Thread(target=run, args=(task,)) for task in tasks]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return errors


def test_threads_refine_different_trees_at_once(problem):
    X, y, _ = problem
    trees = [_fresh(problem) for _ in range(3)]
    assert _together(*(lambda tree=tree: Pombrel.Pombrel(tree, X, y, **REFINEMENT) for tree in trees)) == []
    expected = _refined_in_turn(problem, 1)
    assert all(tree.to_dict() == expected for tree in trees)


def test_two_refinements_of_one_tree_run_one_after_the_other(problem):
    X, y, _ = problem
    expected = _refined_in_turn(problem, 2)
    for _ in range(ROUNDS):
        tree = _fresh(problem)
        refine = lambda: Pombrel.Pombrel(tree, X, y, **REFINEMENT)  # noqa: E731
        assert _together(refine, refine) == []
        assert tree.to_dict() == expected


def _readings(tree, X):
    """Everything a reader gets from the tree: predictions, leaves, paths, the description and the sizes."""
    compacted = tree.compacted()
    return {
        "predict": tree.predict(X).tolist(),
        "predict_proba": tree.predict_proba(X).tolist(),
        "apply": tree.apply(X).tolist(),
        "decision_path": tree.decision_path(X).toarray().tolist(),
        "to_dict": tree.to_dict(),
        "compacted": compacted.to_dict(),
        "sizes": (tree.n_nodes, tree.n_leaves, tree.depth),
    }


def test_readers_wait_for_a_refinement_and_see_the_tree_before_or_after_it(problem):
    X, y, _ = problem
    sample = X[:100]
    before = _readings(_fresh(problem), sample)
    after = _readings(ClassificationLumardTree.from_dict(_refined_in_turn(problem, 1)), sample)
    assert before != after
    for _ in range(ROUNDS):
        tree = _fresh(problem)
        refined = threading.Event()
        seen = []

        def refine():
            Pombrel.Pombrel(tree, X, y, **REFINEMENT)
            refined.set()

        def read():
            while not seen or not refined.is_set():
                seen.append(_readings(tree, sample))

        assert _together(refine, read, read) == []
        # each reading is whole; the refinement may come between two of them
        assert all(reading[key] in (before[key], after[key]) for reading in seen for key in reading)
        assert _readings(tree, sample) == after


def test_a_fit_during_a_refinement_replaces_the_tree_whole(problem):
    X, y, _ = problem
    targets = X[:, 0] + y
    other = np.ascontiguousarray(X[:, ::-1])
    fitted = RegressionLumardTree(max_depth=4).fit(other, targets)
    # the fit replaces the refined tree, or the refinement refines the fitted one
    outcomes = [fitted.to_dict()["tree"]]
    Pombrel.Pombrel(fitted, X, targets, **REFINEMENT)
    outcomes.append(fitted.to_dict()["tree"])
    for _ in range(ROUNDS):
        tree = RegressionLumardTree(max_depth=8).fit(X, targets)
        refine = lambda: Pombrel.Pombrel(tree, X, targets, **REFINEMENT)  # noqa: E731
        fit = lambda: tree.set_params(max_depth=4).fit(other, targets)  # noqa: E731
        assert _together(refine, fit) == []
        assert tree.to_dict()["tree"] in outcomes


@pytest.fixture(scope="module")
def long_problem():
    """A refinement that takes several of the intervals at which the engine asks for signals, also on two threads."""
    rng = np.random.default_rng(4)
    X = rng.normal(size=(300_000, 10)).astype(np.float32)
    y = (X[:, 0] * X[:, 1] + np.sin(3 * X[:, 2]) > 0).astype(np.int64)
    return X, y, ClassificationLumardTree(max_depth=10).fit(X, y).to_dict()


@pytest.mark.parametrize("action", ["predict", "refine"])
def test_a_signal_handler_on_the_refining_thread_reads_the_tree_but_cannot_change_it(long_problem, action):
    """Signal handlers run where the refinement asks for Ctrl-C, between nodes, on the thread that holds the tree:
    reading it there is safe, changing it would wait for itself and is refused."""
    X, y, _ = long_problem
    tree = _fresh(long_problem)
    outcomes = []

    def handler(*_):
        try:
            if action == "predict":
                outcomes.append(tree.predict(X[:5]).tolist())
            else:
                Pombrel.Pombrel(tree, X, y, n_runs=1)
                outcomes.append("refined")
        except RuntimeError as error:
            outcomes.append(str(error))

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        timer = threading.Timer(0.01, signal.raise_signal, args=(signal.SIGUSR1,))
        timer.start()
        Pombrel.Pombrel(tree, X, y, n_runs=2, n_jobs=2)
        outcomes.append("done")
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert len(outcomes) == 2 and outcomes[1] == "done"
    if action == "refine":
        assert outcomes[0].startswith("the tree is in use further up this thread")
    expected = _fresh(long_problem)
    Pombrel.Pombrel(expected, X, y, n_runs=2)
    assert tree.to_dict() == expected.to_dict()
