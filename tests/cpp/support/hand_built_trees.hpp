#pragma once

#include <vector>

#include "model/lumard_tree.hpp"

namespace testing_trees {

// Appends a leaf to `tree` and returns its id.
unsigned long addLeaf(LumardTree& tree);

// Turns `node` into an internal node routing on X row `feature` with a
// ThresholdRouter over `thresholds`. The finite bins go to the children in
// order; the bin of non-finite values goes to child 0.
void splitOn(LumardTree& tree, unsigned long node, unsigned long long feature, std::vector<double> thresholds,
             std::vector<unsigned long> children);

// A root splitting row 0 at 0.5 into two leaves: ids 0 (root), 1 and 2.
void makeStump(LumardTree& tree);

}  // namespace testing_trees
