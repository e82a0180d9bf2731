import contextlib
import os

import numpy as np
import pytest

from LumardTrees._estimators import IdlePairsWarning

# scikit-learn's estimator checks compare results with array API dispatch on
# and off; SciPy must see this before it is first imported.
os.environ.setdefault("SCIPY_ARRAY_API", "1")


@pytest.fixture
def rng():
    return np.random.default_rng(20261214)


def pairs_warning(params):
    """What fitting with `params` warns of: pair candidates that a two-leaf router keeps from ever winning."""
    idle = params.get("pair_candidates", 0) > 0 and params.get("router_max_leaves", 2) == 2
    if not idle:
        return contextlib.nullcontext()
    return pytest.warns(IdlePairsWarning, match="pair_candidates.*router_max_leaves")
