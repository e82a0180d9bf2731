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

// A root (id 0) over row `feature` with one leaf child per entry of
// `leafWeights` (leaf k is id k + 1, holding leafWeights[k] as class weights);
// the root's thresholds are 0.5, 1.5, ... so value k goes to child k. The
// tree is marked fitted.
using ClassWeights = std::vector<std::vector<double>>;
void makeClassificationFan(ClassificationLumardTree& tree, const std::vector<ClassWeights>& leafWeights,
                           std::vector<unsigned long> classCounts, unsigned long long feature = 0);

}  // namespace testing_trees
