#include "tree_description.hpp"

#include <pybind11/stl.h>

#include <deque>

#include "router_description.hpp"

namespace py = pybind11;

namespace lumard {

// Goes through the node list rather than the links, so a leaf that no parent points to would be
// counted as well.
unsigned long long leafCount(const LumardTree& tree) {
  unsigned long long count = 0;
  for (const ShapeFunctionNode& node : tree.nodes) count += node.leaf() ? 1 : 0;
  return count;
}

// Walks the tree level by level from the root. A root with one leaf and one split of two leaves
// queues the levels 0, 1, 1, 2, 2 and gives 2.
unsigned long long treeDepth(const LumardTree& tree) {
  if (tree.nodes.empty()) return 0;
  unsigned long long depth = 0;
  std::deque<std::pair<unsigned long, unsigned long long>> queue{{tree.rootIndex, 0}};
  while (!queue.empty()) {
    // A copy, not a reference: pop_front destroys the queue's element while id and level are still
    // needed.
    const auto [id, level] = queue.front();
    queue.pop_front();
    depth = std::max(depth, level);
    if (tree.nodes.at(id).leaf()) continue;
    for (const unsigned long child : tree.childIndices.at(id)) queue.emplace_back(child, level + 1);
  }
  return depth;
}

namespace {

// [first, second, first feature, second feature].
py::list describePairCandidate(const PairCandidate& pair) {
  py::list entry;
  entry.append(pair.first);
  entry.append(pair.second);
  entry.append(describeFeatureInfo(pair.firstInfo));
  entry.append(describeFeatureInfo(pair.secondInfo));
  return entry;
}

py::dict describeNode(const LumardTree& tree, const ShapeFunctionNode& node) {
  py::list pairs;
  for (const PairCandidate& pair : node.pairCandidates) pairs.append(describePairCandidate(pair));
  py::dict entry;
  entry["id"] = node.index;
  entry["is_leaf"] = node.leaf();
  entry["state_word"] = node.stateWord;
  entry["num_partitions"] = node.numPartitions;
  entry["primary_feature"] = node.primaryFeature;
  // Looked up by the node's own index, which must therefore equal its position in
  // tree.childIndices; an index past the end throws.
  entry["children"] = tree.childIndices.at(node.index);
  entry["features"] = node.features;
  entry["routing_features"] = node.routingFeatures;
  entry["bin_to_partition"] = node.binToPartition;
  entry["router"] = node.leaf() ? py::none() : describeRouter(node.innerDiscretizer.get());
  entry["pair_candidates"] = pairs;
  entry["bin_num_samples"] = node.binNumSamples;
  entry["bin_weights"] = node.binWeights;
  entry["bin_class_weights"] = node.binClassWeights;
  entry["bin_moments"] = node.binMoments;
  return entry;
}

py::dict describeInnerParams(const InnerParams& params) {
  py::dict entry;
  entry["min_samples_leaf"] = params.minSamplesLeaf;
  entry["min_impurity_decrease"] = params.minImpurityDecrease;
  entry["max_depth"] = params.maxDepth;
  entry["max_leaves"] = params.maxLeaves;
  entry["pair_candidate_count"] = params.pairCandidateCount;
  return entry;
}

py::dict describeCommon(const LumardTree& tree, py::list& nodes) {
  for (const ShapeFunctionNode& node : tree.nodes) nodes.append(describeNode(tree, node));
  py::dict description;
  description["fitted"] = tree.fitted;
  description["criterion"] = static_cast<int>(tree.criterion());
  description["root"] = tree.rootIndex;
  description["n_features"] = tree.nFeatures;
  if (tree.missingInTraining) description["missing_columns"] = *tree.missingInTraining;
  description["inner_params"] = describeInnerParams(tree.innerParams);
  description["nodes"] = nodes;
  return description;
}

}  // namespace

py::dict describeTree(const ClassificationLumardTree& tree) {
  py::list nodes;
  py::dict description = describeCommon(tree, nodes);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    // Refers to the dict already in the list, not to a copy, so the entry added below shows up in
    // the description.
    py::dict node = nodes[i];
    node["class_weights"] = i < tree.nodeClassWeights.size() ? py::cast(tree.nodeClassWeights[i]) : py::none();
  }
  description["n_classes"] = tree.nClassesPerOutput;
  return description;
}

py::dict describeTree(const RegressionLumardTree& tree) {
  py::list nodes;
  py::dict description = describeCommon(tree, nodes);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    py::dict node = nodes[i];
    node["value"] = i < tree.leafValues.size() ? py::cast(tree.leafValues[i]) : py::none();
    // Empty moments become an empty list, which is not the same as None: None means the tree holds
    // no entry for this node.
    node["moments"] = i < tree.nodeMoments.size() ? py::cast(tree.nodeMoments[i]) : py::none();
    node["n_samples"] = i < tree.nodeNumSamples.size() ? py::cast(tree.nodeNumSamples[i]) : py::none();
  }
  description["n_outputs"] = tree.nOutputs;
  return description;
}

}  // namespace lumard
