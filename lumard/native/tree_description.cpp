#include "tree_description.hpp"

#include <pybind11/stl.h>

#include <deque>

#include "routers/categorical/categorical_discretizer.hpp"
#include "routers/pair/pair_classification_discretizer.hpp"
#include "model/univariate_thresholds.hpp"

namespace py = pybind11;

namespace lumard {

unsigned long long leafCount(const LumardTree& tree) {
  unsigned long long count = 0;
  for (const ShapeFunctionNode& node : tree.nodes) count += node.leaf() ? 1 : 0;
  return count;
}

unsigned long long treeDepth(const LumardTree& tree) {
  if (tree.nodes.empty()) return 0;
  unsigned long long depth = 0;
  std::deque<std::pair<unsigned long, unsigned long long>> queue{{tree.rootIndex, 0}};
  while (!queue.empty()) {
    const auto [id, level] = queue.front();
    queue.pop_front();
    depth = std::max(depth, level);
    if (tree.nodes.at(id).leaf()) continue;
    for (const unsigned long child : tree.childIndices.at(id)) queue.emplace_back(child, level + 1);
  }
  return depth;
}

namespace {

const char* kindName(DiscretizerInputKind kind) {
  return kind == DiscretizerInputKind::Categorical ? "categorical" : "numeric";
}

py::dict describePairRouter(const PairClassificationDiscretizer& router) {
  py::list nodes;
  for (const auto& node : router.nodes) {
    py::dict entry;
    entry["is_leaf"] = node.isLeaf;
    if (node.isLeaf) {
      entry["bin"] = node.bin;
    } else {
      entry["feature"] = node.feature;
      entry["axis"] = node.axis;
      entry["kind"] = kindName(node.kind);
      entry["threshold"] = node.threshold;
      entry["left"] = node.left;
      entry["right"] = node.right;
      entry["missing"] = node.missing;
    }
    nodes.append(entry);
  }
  py::list axes;
  for (const FeatureInfo& info : router.logicalFeatures) {
    axes.append(py::dict(py::arg("kind") = kindName(info.kind),
                         py::arg("columns") = std::vector<unsigned long long>(info.columns.begin(), info.columns.end())));
  }
  return py::dict(py::arg("kind") = "pair", py::arg("axes") = axes, py::arg("nodes") = nodes);
}

template <typename Categorical>
py::dict describeCategoricalRouter(const Categorical& router) {
  std::vector<unsigned long long> peelOrder;
  for (const auto& node : router.routerNodes) {
    if (!node.isLeaf) peelOrder.push_back(node.splitCategory);
  }
  return py::dict(py::arg("kind") = "categorical", py::arg("columns") = router.featureIndices,
                  py::arg("peel_order") = peelOrder);
}

// The router's kind and the values that define how it routes.
py::object describeRouter(const Router* router) {
  if (router == nullptr) return py::none();
  if (const auto* univariate = dynamic_cast<const UnivariateThresholds*>(router)) {
    return py::dict(py::arg("kind") = "univariate", py::arg("thresholds") = univariate->thresholds());
  }
  if (const auto* pair = dynamic_cast<const PairClassificationDiscretizer*>(router)) return describePairRouter(*pair);
  if (const auto* categorical = dynamic_cast<const CategoricalDiscretizer<std::vector<double>, unsigned long>*>(router)) {
    return describeCategoricalRouter(*categorical);
  }
  if (const auto* categorical = dynamic_cast<const CategoricalDiscretizer<std::vector<double>, float>*>(router)) {
    return describeCategoricalRouter(*categorical);
  }
  return py::dict(py::arg("kind") = "unknown");
}

py::dict describeNode(const LumardTree& tree, const ShapeFunctionNode& node) {
  py::list pairs;
  for (const PairCandidate& pair : node.pairCandidates) pairs.append(py::make_tuple(pair.first, pair.second));
  py::dict entry;
  entry["id"] = node.index;
  entry["is_leaf"] = node.leaf();
  entry["children"] = tree.childIndices.at(node.index);
  entry["features"] = node.features;
  entry["routing_features"] = node.routingFeatures;
  entry["bin_to_partition"] = node.binToPartition;
  entry["router"] = node.leaf() ? py::none() : describeRouter(node.innerDiscretizer.get());
  entry["pair_candidates"] = pairs;
  entry["bin_num_samples"] = node.binNumSamples;
  entry["bin_weights"] = node.binWeights;
  return entry;
}

py::dict describeCommon(const LumardTree& tree, py::list& nodes) {
  for (const ShapeFunctionNode& node : tree.nodes) nodes.append(describeNode(tree, node));
  py::dict description;
  description["fitted"] = tree.fitted;
  description["criterion"] = static_cast<int>(tree.criterion());
  description["root"] = tree.rootIndex;
  description["n_features"] = tree.nFeatures;
  description["nodes"] = nodes;
  return description;
}

}  // namespace

py::dict describeTree(const ClassificationLumardTree& tree) {
  py::list nodes;
  py::dict description = describeCommon(tree, nodes);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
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
    node["moments"] = i < tree.nodeMoments.size() ? py::cast(tree.nodeMoments[i]) : py::none();
    node["n_samples"] = i < tree.nodeNumSamples.size() ? py::cast(tree.nodeNumSamples[i]) : py::none();
  }
  description["n_outputs"] = tree.nOutputs;
  return description;
}

}  // namespace lumard
