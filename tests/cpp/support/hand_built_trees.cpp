/*
 * Assembles small trees by hand, so that tests can use them without training. Nodes are first
 * appended as leaves, then splitOn turns one into an inner node by giving it a router and its
 * children. The node list and the child list grow together, and one index serves both.
 */
#include "support/hand_built_trees.hpp"

#include <memory>

#include "support/threshold_router.hpp"

namespace testing_trees {

unsigned long addLeaf(LumardTree& tree) {
  const unsigned long id = tree.nodes.size();
  ShapeFunctionNode node;
  // The node points back at this tree object, so the tree must stay at its address while the nodes
  // are used.
  node.tree = &tree;
  node.index = id;
  tree.nodes.push_back(std::move(node));
  tree.childIndices.emplace_back();
  return id;
}

void splitOn(LumardTree& tree, unsigned long node, unsigned long long feature, std::vector<double> thresholds,
             std::vector<unsigned long> children) {
  auto router = std::make_shared<ThresholdRouter>(std::move(thresholds));
  router->feature = feature;
  ShapeFunctionNode& n = tree.nodes.at(node);
  n.isLeaf = 0;
  n.primaryFeature = feature;
  n.features = {feature};
  n.routingFeatures = {feature};
  n.numPartitions = children.size();
  n.binToPartition.clear();
  for (unsigned long bin = 0; bin < router->numLeaves(); ++bin) n.binToPartition.push_back(bin);
  // The extra last bin, for missing values, goes to partition 0: two leaves give {0, 1, 0}.
  n.binToPartition.push_back(0);
  n.innerDiscretizer = router;
  tree.childIndices.at(node) = std::move(children);
}

void makeStump(LumardTree& tree) {
  const unsigned long root = addLeaf(tree);
  const unsigned long left = addLeaf(tree);
  const unsigned long right = addLeaf(tree);
  tree.rootIndex = root;
  splitOn(tree, root, 0, {0.5}, {left, right});
}

void makeClassificationFan(ClassificationLumardTree& tree, const std::vector<ClassWeights>& leafWeights,
                           std::vector<unsigned long> classCounts, unsigned long long feature) {
  const unsigned long root = addLeaf(tree);
  std::vector<unsigned long> children;
  std::vector<double> thresholds;
  for (std::size_t k = 0; k < leafWeights.size(); ++k) {
    children.push_back(addLeaf(tree));
    // Three leaves get the cuts 0.5 and 1.5.
    if (k > 0) thresholds.push_back(static_cast<double>(k) - 0.5);
  }
  splitOn(tree, root, feature, thresholds, children);
  // Entry 0 is the root's and the leaf weights follow in node order, which requires the tree to be
  // empty on entry.
  tree.nodeClassWeights.assign(1, ClassWeights(classCounts.size()));
  for (const auto& weights : leafWeights) tree.nodeClassWeights.push_back(weights);
  tree.nClassesPerOutput = std::move(classCounts);
  tree.fitted = true;
}

}  // namespace testing_trees
