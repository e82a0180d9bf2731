import contextlib
import copy
import os

import numpy as np
import pytest

from LumardTrees._estimators import IdlePairsWarning

# scikit-learn's estimator checks compare results with array API dispatch on
# and off; SciPy must see this before it is first imported.
os.environ.setdefault("SCIPY_ARRAY_API", "1")


@pytest.fixture
def dask_client():
    """A Dask cluster of two worker processes on this machine, stopped after the test.

    The scheduler starts its HTTP server even without a dashboard, on port 8787 unless given an address; any
    free port of the loopback keeps test runs that overlap apart (on a taken port it would warn)."""
    from dask.distributed import Client, LocalCluster

    http = {"dashboard": False, "dashboard_address": "127.0.0.1:0"}
    with (
        LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_kwargs=http)
        as cluster,
        Client(cluster) as client,
    ):
        yield client


@pytest.fixture
def rng():
    return np.random.default_rng(20261214)


def standardised(X, w):
    """The columns of X centred and scaled under the weights w, as the L1 paths standardise them (missing values
    take the mean, 0 once centred), with the means and spreads."""
    X = X.astype(np.float64)
    finite = np.isfinite(X)
    mean = np.array([np.average(X[finite[:, j], j], weights=w[finite[:, j]]) for j in range(X.shape[1])])
    centred = np.where(finite, X - mean, 0.0)
    spread = np.sqrt(np.average(centred**2, axis=0, weights=w))
    return centred / spread, mean, spread


def pairs_warning(params):
    """What fitting with `params` warns of: pair candidates that a two-leaf router keeps from ever winning."""
    idle = params.get("pair_candidates", 0) > 0 and params.get("router_max_leaves", 2) == 2
    if not idle:
        return contextlib.nullcontext()
    return pytest.warns(IdlePairsWarning, match="pair_candidates.*router_max_leaves")


# Routes on 1 * x2 - 2 * x0 + 0.5: bin 0 when <= 0, bin 1 when > 0, bin 2
# when x2 or x0 is missing.
OBLIQUE = {
    "kind": "oblique",
    "rows": [2, 0],
    "weights": [1.0, -2.0],
    "bias": 0.5,
    "spreads": [1.5, 0.25],
    "num_leaves": 2,
    "leaf_stats": [[[5.0, 1.0]], [[0.0, 4.0]], [[1.0, 0.0]]],
    "leaf_num_samples": [6, 4, 1],
    "leaf_node_weights": [6.0, 4.0, 1.0],
}


@pytest.fixture
def oblique_stump():
    """Makes the description of a stump on three features whose root routes on the plane above: bin 0 to
    the leaf of class 0, bin 1 to that of class 1, bin 2 to child `missing_child`."""
    from LumardTrees import ClassificationLumardTree  # here, so that SciPy sees the setting above first

    def make(missing_child=1):
        X = np.random.default_rng(0).normal(size=(200, 3)).astype(np.float32)
        stump = ClassificationLumardTree(max_depth=1).fit(X, (X[:, 0] > 0).astype(int))
        description = stump.to_dict()
        nodes = description["tree"]["nodes"]
        root = nodes[description["tree"]["root"]]
        assert [int(np.argmax(nodes[child]["class_weights"][0])) for child in root["children"]] == [0, 1]
        root.update(router=copy.deepcopy(OBLIQUE), features=[2, 0], routing_features=[2, 0],
                    bin_to_partition=[0, 1, missing_child])
        return description

    return make
