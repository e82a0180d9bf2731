/*
 * Turns a live router into Python dictionaries that restoreRouter can read back. describeRouter
 * finds the concrete class through visitRouter and hands the router to the describe function of
 * its kind. That function writes the "kind" tag and the values that decide routing, and then has
 * addBinOutputs append the per-bin results that the kinds share. The key names are a contract with
 * the restoration code, so a key renamed here must be renamed there too.
 */
#include "router_description.hpp"

#include <pybind11/stl.h>

#include <vector>

#include "description_names.hpp"
#include "router_kinds.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

// "num_leaves" can be one less than the length of the three lists, because a separate bin for
// missing values is not counted as a leaf. A univariate router with 3 leaves is read back with 4
// entries per list, while a pair router with 3 leaves is read back with 3.
void addBinOutputs(py::dict& description, const Router& router) {
  description["num_leaves"] = router.numLeaves_;
  description["leaf_stats"] = router.leafStats;
  description["leaf_num_samples"] = router.leafNumSamples_;
  description["leaf_node_weights"] = router.leafNodeWeights_;
}

template <typename Univariate>
py::dict describeUnivariate(const Univariate& router) {
  py::dict description;
  description["kind"] = "univariate";
  // The criterion is part of the router's class, so it is derived from the template argument;
  // restoration uses this name to pick the class again.
  description["splitter"] = criterionName(splitterOf<Univariate>());
  description["feature"] = router.feature;
  description["thresholds"] = router.thresholds();
  addBinOutputs(description, router);
  return description;
}

template <typename Categorical>
py::dict describeCategorical(const Categorical& router) {
  std::vector<unsigned long long> peelOrder;
  py::list nodes;
  for (const CategoricalRouterNode& node : router.routerNodes) {
    // The peel order follows from the nodes: internal nodes splitting on 4 and then 2 give [4, 2],
    // whatever leaves lie between them. Restoration reads only "router_nodes".
    if (!node.isLeaf) peelOrder.push_back(node.splitCategory);
    // Leaves get all five fields as well, since restoreCategoricalNode reads the five without
    // looking at "is_leaf" first.
    nodes.append(py::dict(py::arg("is_leaf") = node.isLeaf, py::arg("leaf_index") = node.leafIndex,
                          py::arg("split_category") = node.splitCategory, py::arg("other_child") = node.otherChild,
                          py::arg("category_bin") = node.categoryBin));
  }
  py::dict description;
  description["kind"] = "categorical";
  description["criterion"] = criterionName(router.criterion);
  description["columns"] = router.featureIndices;
  description["peel_order"] = peelOrder;
  description["router_nodes"] = nodes;
  addBinOutputs(description, router);
  return description;
}

// Leaves carry their bin only and internal nodes their test and branches:
// the other fields of a trained node are zero.
py::dict describePairNode(const PairClassificationDiscretizer::Node& node) {
  py::dict entry;
  entry["is_leaf"] = node.isLeaf;
  if (node.isLeaf) {
    entry["bin"] = node.bin;
    return entry;
  }
  entry["feature"] = node.feature;
  entry["axis"] = node.axis;
  entry["kind"] = inputKindName(node.kind);
  entry["threshold"] = node.threshold;
  entry["left"] = node.left;
  entry["right"] = node.right;
  entry["missing"] = node.missing;
  return entry;
}

py::dict describePair(const PairClassificationDiscretizer& router) {
  py::list nodes;
  for (const auto& node : router.nodes) nodes.append(describePairNode(node));
  py::list axes;
  for (const FeatureInfo& info : router.logicalFeatures) axes.append(describeFeatureInfo(info));
  py::dict description;
  description["kind"] = "pair";
  description["criterion"] = criterionName(router.criterion);
  description["axes"] = axes;
  description["nodes"] = nodes;
  addBinOutputs(description, router);
  return description;
}

// The rows it reads in routing order, each row's weight in input units and
// spread, and the bias: w.x + b <= 0 is bin 0, > 0 bin 1, missing bin 2.
py::dict describeOblique(const ObliqueClassificationDiscretizer& router) {
  py::dict description;
  description["kind"] = "oblique";
  description["rows"] = router.rows();
  description["weights"] = router.weights();
  description["bias"] = router.bias();
  description["spreads"] = router.spreads();
  addBinOutputs(description, router);
  return description;
}

}  // namespace

py::dict describeFeatureInfo(const FeatureInfo& info) {
  // The columns are an Armadillo vector, which the pybind11 headers included here cannot convert,
  // so they are copied into a std::vector that becomes a Python list.
  return py::dict(py::arg("kind") = inputKindName(info.kind),
                  py::arg("columns") = std::vector<unsigned long long>(info.columns.begin(), info.columns.end()));
}

py::object describeRouter(const Router* router) {
  if (router == nullptr) return py::none();
  // The return type is spelled out because the branches yield different Python types, while
  // visitRouter needs one type from every call.
  return visitRouter(*router, [](const auto& r) -> py::object {
    using Concrete = std::decay_t<decltype(r)>;
    // The kind must be a compile-time constant: the branches that don't match are then discarded,
    // so describePair, for example, is not instantiated with a univariate router.
    constexpr RouterKind kind = kindOf<Concrete>();
    if constexpr (kind == RouterKind::Univariate) return describeUnivariate(r);
    if constexpr (kind == RouterKind::Categorical) return describeCategorical(r);
    if constexpr (kind == RouterKind::Pair) return describePair(r);
    if constexpr (kind == RouterKind::Oblique) return describeOblique(r);
    if constexpr (kind == RouterKind::Unknown) return py::dict(py::arg("kind") = "unknown");
  });
}

}  // namespace lumard
