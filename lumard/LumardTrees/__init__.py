"""Decision trees whose internal nodes route on learned bins of one or two features.

``ClassificationLumardTree`` and ``RegressionLumardTree`` fit, predict and
describe trees in the style of scikit-learn; ``Pombrel.Pombrel`` refines a
fitted tree in place.
"""

from LumardTrees._estimators import ClassificationLumardTree, RegressionLumardTree

__all__ = ["ClassificationLumardTree", "RegressionLumardTree"]
