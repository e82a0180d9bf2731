import LumardTrees


def test_tree_classes_are_exported_and_start_unfitted():
    for cls in (LumardTrees.ClassificationLumardTree, LumardTrees.RegressionLumardTree):
        assert cls().fitted is False
