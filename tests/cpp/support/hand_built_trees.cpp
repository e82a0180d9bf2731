#include "support/hand_built_trees.hpp"

#include <memory>

#include "support/threshold_router.hpp"

namespace testing_trees {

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
  n.binToPartition.push_back(0);
  n.innerDiscretizer = router;
  tree.childIndices.at(node) = std::move(children);
}

void makeStump(LumardTree& tree) {
  const unsigned long root = tree.appendLeaf();
  const unsigned long left = tree.appendLeaf();
  const unsigned long right = tree.appendLeaf();
  tree.rootIndex = root;
  splitOn(tree, root, 0, {0.5}, {left, right});
}

void makeClassificationFan(ClassificationLumardTree& tree, const std::vector<ClassWeights>& leafWeights,
                           std::vector<unsigned long> classCounts, unsigned long long feature) {
  const unsigned long root = tree.appendLeaf();
  std::vector<unsigned long> children;
  std::vector<double> thresholds;
  for (std::size_t k = 0; k < leafWeights.size(); ++k) {
    children.push_back(tree.appendLeaf());
    if (k > 0) thresholds.push_back(static_cast<double>(k) - 0.5);
  }
  splitOn(tree, root, feature, thresholds, children);
  tree.nodeClassWeights.assign(1, ClassWeights(classCounts.size()));
  for (const auto& weights : leafWeights) tree.nodeClassWeights.push_back(weights);
  tree.nClassesPerOutput = std::move(classCounts);
  tree.fitted = true;
}

}  // namespace testing_trees
