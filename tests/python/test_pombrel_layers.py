"""The layers of the refinement entry: the package checks and converts, its native module only runs the engine.

The native module once imported LumardTrees' checks (and reprlib, threading) at run time, and the package must
not import LumardTrees, which imports it. Every import the native module makes goes through ``__import__``, so a
recording ``__import__`` sees it even when the module is loaded already.
"""

import builtins
import json
import subprocess
import sys
import textwrap
import threading

import numpy as np

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from Pombrel import _engine


def _run(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            check=True)
    return result.stdout.strip()


def test_the_native_module_imports_only_numpy_when_it_loads():
    """Loaded alone (the package's Python half stood in for by an empty module), it imports NumPy's C API."""
    imported = _run("""
        import builtins, importlib.util, json, sys, types
        import numpy
        imported = []
        real_import = builtins.__import__
        def recording(name, *args, **kwargs):
            imported.append(name)
            return real_import(name, *args, **kwargs)
        package = types.ModuleType("Pombrel")
        package.__path__ = importlib.util.find_spec("Pombrel").submodule_search_locations
        sys.modules["Pombrel"] = package
        found = importlib.util.find_spec("Pombrel._engine")
        builtins.__import__ = recording
        engine = importlib.util.module_from_spec(found)
        found.loader.exec_module(engine)
        builtins.__import__ = real_import
        print(json.dumps(sorted(set(imported))))
    """)
    names = json.loads(imported)
    assert "numpy._core._multiarray_umath" in names  # NumPy's C API, as the recording sees it
    assert [name for name in names if name.partition(".")[0] != "numpy"] == []


def test_the_package_imports_no_lumard_trees_module():
    loaded = _run("import sys, Pombrel; print([name for name in sys.modules if name.startswith('LumardTrees')])")
    assert loaded == "[]"


class _Imports:
    """Records the name of every import made while it is entered, whoever makes it."""

    def __init__(self):
        self.names = []
        self._real = builtins.__import__

    def _record(self, name, *args, **kwargs):
        self.names.append(name)
        return self._real(name, *args, **kwargs)

    def __enter__(self):
        builtins.__import__ = self._record
        return self

    def __exit__(self, *_):
        builtins.__import__ = self._real


def _outcome(call):
    """What call raised, by kind and message; None when it returned. Caught by hand: pytest's raises may import."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        return type(error).__name__, str(error)
    return None


def test_the_native_calls_import_nothing(rng):
    X = rng.normal(size=(300, 3)).astype(np.float32)
    labels = (X[:, 0] > 0).astype(np.uint64)
    targets = np.ascontiguousarray(X[:, :2])
    classifier = ClassificationLumardTree(max_depth=3).fit(X, labels)
    regressor = RegressionLumardTree(max_depth=3).fit(X, X[:, 0])
    options = dict(n_runs=2, lambda_=0.01, tao_pair_scale=1.1, n_jobs=2, oblique=True,
                   penalty_scope=_engine.PenaltyScope.tree, oblique_cache=_engine.ObliquePathCache(),
                   oblique_points=4, oblique_tolerance=1e-4, oblique_sample_rows=100, max_oblique_features=2,
                   leaf_model=_engine.LeafModel.constant)

    def refine_classifier(main_thread):
        with _engine.ClassificationRefinement(classifier) as refinement:
            assert refinement.adapt(X, labels, np.ones(len(X), np.float32))
            refinement.run(**options, main_thread=main_thread)

    def refine_regressor():
        with _engine.RegressionRefinement(regressor) as refinement:
            refinement.adapt(X, targets, None)
            assert refinement.squared_error()
            refinement.check_output_count()

    def refine_unfitted():
        with _engine.ClassificationRefinement(ClassificationLumardTree()) as refinement:
            refinement.adapt(X, labels, None)

    elsewhere = threading.Thread(target=refine_classifier, args=(False,))
    with _Imports() as imports:
        kinds = [_engine.tree_kind(tree) for tree in (classifier, regressor, object())]
        outcomes = [_outcome(lambda: refine_classifier(True)), _outcome(refine_regressor), _outcome(refine_unfitted)]
        elsewhere.start()
        elsewhere.join()
    assert imports.names == []
    assert kinds == ["classification", "regression", None]
    assert outcomes == [None, ("ValueError", "y has 2 outputs, but the tree was fitted on 1"),
                        ("ValueError", "ClassificationTaoAdapter: y.n_rows must match tree nOutputs")]


def test_a_refinement_imports_no_lumard_trees_module(rng):
    X = rng.normal(size=(200, 3)).astype(np.float32)
    y = np.where(X[:, 0] > 0, "yes", "no")
    tree = ClassificationLumardTree(max_depth=3).fit(X, y)
    with _Imports() as imports:
        Pombrel.Pombrel(tree, X, y, lambda_=0.01)
        refused = _outcome(lambda: Pombrel.Pombrel(tree, X, np.full(len(X), "maybe")))
    assert [name for name in imports.names if name.startswith("LumardTrees")] == []
    assert refused[1].startswith("y must hold labels among the tree's classes_")
