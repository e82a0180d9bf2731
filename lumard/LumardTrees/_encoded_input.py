"""The input of the estimators that encode their columns (the TAO estimators and forests): a fit encodes the
input columns once (``encoding_``), and every later call encodes its X alike."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.utils import check_X_y
from sklearn.utils.validation import check_is_fitted, validate_data

from LumardTrees._frame_encoding import FrameEncoding, is_frame
from Pombrel._samples import SAMPLE_CHECKS, check_frame_range, samples


def input_columns(X: Any) -> Any:
    """X as ``FrameEncoding`` reads it: a DataFrame as it is (its float columns checked for values too large
    for float32), anything else (sparse too) as float32 samples."""
    if is_frame(X):
        check_frame_range(X)
        return X
    return samples(X)


class EncodedInput:
    """Fit input and later input of an estimator with ``categorical_features``, ``max_categories`` and, once
    fitted, ``encoding_``."""

    _numeric_targets: bool

    def _fit_input(self, X: Any, y: Any, keep_encoding: bool = False) -> tuple[FrameEncoding, np.ndarray, np.ndarray]:
        """The encoding of X's columns (the fitted one when ``keep_encoding``), X as the trees read it, and y
        checked; sets ``n_features_in_`` and ``feature_names_in_`` of the input columns."""
        validate_data(self, X, skip_check_array=True, reset=not keep_encoding)
        X = input_columns(X)
        encoding = self.encoding_ if keep_encoding else FrameEncoding.fit(X, self.categorical_features,
                                                                          self.max_categories)
        X_tree, y = check_X_y(encoding.encode(X), y, multi_output=True, y_numeric=self._numeric_targets,
                              **SAMPLE_CHECKS)
        return encoding, X_tree, y

    def _tree_input(self, X: Any) -> Any:
        """X encoded as the fit's X was; NotFittedError before a fit."""
        check_is_fitted(self)
        X = input_columns(X)
        validate_data(self, X, reset=False, skip_check_array=True)
        return self.encoding_.encode(X)

    def shown_names(self, feature_names: Any = None) -> tuple[list[str], dict[int, tuple[str, str]]]:
        """Names of the columns the trees read and of their one-hot columns, for ``export_text`` and
        ``plot_tree``.

        ``feature_names`` renames the input columns (as many as ``n_features_in_``).
        """
        check_is_fitted(self)
        encoding = self.encoding_ if feature_names is None else self.encoding_.renamed(feature_names)
        return encoding.feature_names(), encoding.one_hot()
