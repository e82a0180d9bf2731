#pragma once

#include <pybind11/pybind11.h>

#include "model/lumard_tree.hpp"

namespace lumard {

unsigned long long leafCount(const LumardTree& tree);
// Edges on the longest path from the root to a leaf; 0 for an empty tree.
unsigned long long treeDepth(const LumardTree& tree);

// Plain Python data describing the tree: its parameters and, per node, its
// children in partition order, routing, router and statistics; everything
// refinement and prediction read, so that restoreClassificationTree and
// restoreRegressionTree rebuild an equal tree from it.
pybind11::dict describeTree(const ClassificationLumardTree& tree);
pybind11::dict describeTree(const RegressionLumardTree& tree);

}  // namespace lumard
