"""Decision trees whose internal nodes route on learned bins of one or two features.

``ClassificationLumardTree`` and ``RegressionLumardTree`` are scikit-learn
estimators (they work in pipelines, cross-validation and searches, with any
class labels and with DataFrames); ``Pombrel.Pombrel`` refines a fitted tree
in place. Trees are saved with ``tree.save(path)`` and read back
with ``load(path)`` (or pickled); ``from_sklearn`` turns a fitted scikit-learn
decision tree into an equivalent tree. ``tree.compacted()`` drops what no input
reaches; ``export_text`` and ``plot_tree`` show a tree as text or a drawing,
``export_html`` as an interactive page, ``rules`` as a table of its leaves;
``tree.structure`` holds its nodes as NumPy arrays (a ``TreeStructure``).

``TAOClassifier`` and ``TAORegressor`` do it all in one estimator: grow a
tree, refine it with a split penalty chosen by validation, keep it compacted;
they one-hot encode a DataFrame's categorical columns themselves.
``TAOForestClassifier`` and ``TAOForestRegressor`` average many such trees,
each grown on its own draw of the rows, built in parallel by joblib.
"""

from LumardTrees._estimators import ClassificationLumardTree, RegressionLumardTree
from LumardTrees._export import TreeCutWarning, export_text, plot_tree
from LumardTrees._forests import TAOForestClassifier, TAOForestRegressor
from LumardTrees._frame_encoding import FrameEncoding
from LumardTrees._html_export import export_html
from LumardTrees._onnx_export import export_onnx
from LumardTrees._persistence import load
from LumardTrees._rules import rules
from LumardTrees._sklearn_arrays import TreeArrays, UnrepresentableTree, to_shap
from LumardTrees._sklearn_bridge import from_sklearn
from LumardTrees._sql_export import export_sql
from LumardTrees._structure import TreeStructure
from LumardTrees._tao_estimators import TAOClassifier, TAORegressor

__all__ = [
    "ClassificationLumardTree", "FrameEncoding", "RegressionLumardTree", "TAOClassifier", "TAOForestClassifier",
    "TAOForestRegressor", "TAORegressor", "TreeArrays", "TreeCutWarning", "TreeStructure", "UnrepresentableTree",
    "export_html", "export_onnx", "export_sql", "export_text", "from_sklearn", "load", "plot_tree", "rules", "to_shap",
]
