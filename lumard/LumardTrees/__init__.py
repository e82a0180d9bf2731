"""Decision trees whose internal nodes route on learned bins of one or two features."""

from LumardTrees._lumard import ClassificationLumardTree, RegressionLumardTree

__all__ = ["ClassificationLumardTree", "RegressionLumardTree"]
