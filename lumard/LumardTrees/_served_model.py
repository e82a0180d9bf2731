"""What a deployed model computes, whatever estimator it came from: trees on the columns of X, averaged, and how
the model's input columns become those columns."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from LumardTrees._frame_encoding import FrameEncoding


@dataclass(frozen=True)
class ServedModel:
    """The trees whose outputs a model averages (one for a tree or a TAO estimator), all on the columns of X that
    ``encoding`` makes from the input columns; ``classes`` holds the class labels of every output of a
    classifier (None for a regressor) and ``single_output`` whether the model predicts one output as a 1-D array."""

    trees: tuple[Any, ...]
    encoding: FrameEncoding
    classes: list[np.ndarray] | None
    single_output: bool

    @classmethod
    def of(cls, model: Any, feature_names: Any = None) -> ServedModel:
        """The served form of a fitted LumardTrees tree, TAO estimator or forest; ``feature_names`` renames its
        input columns. TypeError for anything else."""
        from LumardTrees._estimators import _LumardTree
        from LumardTrees._forests import _TAOForest
        from LumardTrees._tao_estimators import _TAOEstimator

        if isinstance(model, _LumardTree):
            check_is_fitted(model)
            trees, encoding = (model,), FrameEncoding.numeric(getattr(model, "feature_names_in_", None),
                                                              model.n_features_in_)
        elif isinstance(model, (_TAOEstimator, _TAOForest)):
            check_is_fitted(model)
            trees = (model.tree_,) if isinstance(model, _TAOEstimator) else tuple(model.estimators_)
            encoding = model.encoding_
        else:
            raise TypeError(f"expected a fitted LumardTrees tree, TAO estimator or TAO forest; got "
                            f"{type(model).__name__}")
        if feature_names is not None:
            encoding = encoding.renamed(feature_names)
        return cls.of_trees(trees, encoding)

    @classmethod
    def of_trees(cls, trees: tuple[Any, ...], encoding: FrameEncoding) -> ServedModel:
        """The served form of fitted trees averaged, on the columns ``encoding`` makes."""
        from LumardTrees._estimators import ClassificationLumardTree

        classes = trees[0]._label_arrays() if isinstance(trees[0], ClassificationLumardTree) else None
        return cls(tuple(trees), encoding, classes, trees[0]._single_output)

    @property
    def classifier(self) -> bool:
        return self.classes is not None

    @property
    def n_outputs(self) -> int:
        return self.trees[0].n_outputs_
