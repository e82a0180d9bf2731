#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/lumard_tree.hpp"

namespace lumard {

// A new tree that predicts as `tree` on every input, missing values included,
// and holds only the nodes some input can reach; `tree` is left as it is.
//
// What can reach a node is followed per X row along the path, for univariate
// routers only: the finite float32 values as a union of intervals (low, high]
// and whether missing values still arrive. Categorical, pair and other
// routers are taken to reach every bin, which may keep a node no input
// reaches but never drops one that some input does. A router whose reachable
// bins all lead to one child is replaced by that child; children no reachable
// bin leads to are dropped, and a bin no input reaches joins the reached bin
// before it (the first reached one, for leading bins). Nodes are numbered in
// pre-order, children in partition order, and keep their statistics; their
// routers are copied as a save and load would copy them. Each node of the
// new tree is a copy of one node of `tree`, whose id `sourceIds` gives; the
// routers replaced by a child have no copy.
//
// With `mergeEqualLeaves`, a split whose children are all leaves predicting
// the same (the same class for every output, the first largest weight
// winning, equal values, or equal linear models) becomes one leaf,
// bottom-up: class weights and, for regression, sample counts and moments
// are summed, in double, in partition order; the value is the first child's,
// and that of linear leaves, which keep their common model, the
// count-weighted mean of theirs.
template <typename Tree>
struct Compaction {
  std::unique_ptr<Tree> tree;
  std::vector<unsigned long> sourceIds;  // per node of `tree`, in id order: the id in the tree compacted of its node
};

Compaction<ClassificationLumardTree> compactedTree(const ClassificationLumardTree& tree, bool mergeEqualLeaves);
Compaction<RegressionLumardTree> compactedTree(const RegressionLumardTree& tree, bool mergeEqualLeaves);

// For every node in id order, for every bin of its router in order, whether
// some input that reaches the node lands in it (as compaction judges it);
// nothing for leaves, and false for the bins of nodes no input reaches.
std::vector<std::uint8_t> reachedBins(const LumardTree& tree);

}  // namespace lumard
