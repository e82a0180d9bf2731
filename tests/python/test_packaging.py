import subprocess
import sys

import LumardTrees


def test_tree_classes_are_exported_and_start_unfitted():
    for cls in (LumardTrees.ClassificationLumardTree, LumardTrees.RegressionLumardTree):
        assert cls().fitted is False


def test_importing_the_package_leaves_plotting_tables_and_metrics_unloaded():
    """They weigh tens of megabytes and are imported where they are used."""
    heavy = ["matplotlib", "pandas", "sklearn.metrics", "sklearn.model_selection"]
    code = f"import sys, LumardTrees; print([name for name in {heavy} if name in sys.modules])"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "[]"
