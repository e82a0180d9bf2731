import os

import numpy as np
import pytest

# scikit-learn's estimator checks compare results with array API dispatch on
# and off; SciPy must see this before it is first imported.
os.environ.setdefault("SCIPY_ARRAY_API", "1")


@pytest.fixture
def rng():
    return np.random.default_rng(20261214)
