#include "tree_restoration.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "description_value.hpp"
#include "router_restoration.hpp"
#include "tree_grower.hpp"

namespace lumard {

namespace {

std::vector<unsigned long> restoreIds(const DescriptionValue& description) {
  const std::vector<unsigned long long> ids = description.asIndices();
  return {ids.begin(), ids.end()};
}

// Returns the matching enumerator instead of casting the number, so a value outside the two
// accepted ones cannot enter the tree. With no match the function has nothing to return and relies
// on fail throwing.
LearningCriterion restoreTreeCriterion(const DescriptionValue& description, LearningCriterion first,
                                       LearningCriterion second) {
  const unsigned long long value = description.asIndex();
  for (const LearningCriterion accepted : {first, second}) {
    if (value == static_cast<unsigned long long>(accepted)) return accepted;
  }
  description.fail("expected " + std::to_string(static_cast<int>(first)) + " or " +
                   std::to_string(static_cast<int>(second)) + " for this kind of tree");
}

// The limits fitting accepts for router growth, which refinement grows its
// routers with.
InnerParams restoreInnerParams(const DescriptionValue& description) {
  InnerParams params;
  // The entry is kept in a variable so that a failed range check is reported at this key.
  const DescriptionValue minSamplesLeaf = description["min_samples_leaf"];
  params.minSamplesLeaf = minSamplesLeaf.asIndex();
  if (params.minSamplesLeaf == 0) minSamplesLeaf.fail("expected at least 1");
  const DescriptionValue minImpurityDecrease = description["min_impurity_decrease"];
  params.minImpurityDecrease = minImpurityDecrease.asNumber();
  // NaN and infinity stop at isfinite, and a value such as -0.5 at the comparison.
  if (!(std::isfinite(params.minImpurityDecrease) && params.minImpurityDecrease >= 0.0)) {
    minImpurityDecrease.fail("expected a finite number >= 0");
  }
  params.maxDepth = description["max_depth"].asIndex();
  params.maxLeaves = description["max_leaves"].asIndex();
  params.pairCandidateCount = description["pair_candidate_count"].asIndex();
  return params;
}

PairCandidate restorePairCandidate(const DescriptionValue& description, unsigned long long nFeatures) {
  // The layout is the one pairCandidatesOf fills: the first column of each feature, then the two
  // whole features.
  if (description.size() != 4) description.fail("expected [first, second, first feature, second feature]");
  PairCandidate pair;
  pair.first = restoreRow(description.at(0), nFeatures);
  pair.second = restoreRow(description.at(1), nFeatures);
  pair.firstInfo = restoreFeatureInfo(description.at(2), nFeatures);
  pair.secondInfo = restoreFeatureInfo(description.at(3), nFeatures);
  return pair;
}

// Serves bins and nodes alike. Values stay double here, and restoreNodeMoments narrows them for
// the nodes.
std::vector<std::array<double, 2>> restoreMomentPairs(const DescriptionValue& description) {
  return description.asList([](const DescriptionValue& pair) {
    if (pair.size() != 2) pair.fail("expected [sum of w*y, sum of w*y^2]");
    return std::array<double, 2>{pair.at(0).asNumber(), pair.at(1).asNumber()};
  });
}

// The per-bin statistics of a node are rewritten by refinement whenever it
// installs a router and read by nothing else, so only their types are checked.
void restoreBinStatistics(ShapeFunctionNode& node, const DescriptionValue& description) {
  node.binNumSamples = description["bin_num_samples"].asIndices();
  node.binWeights = description["bin_weights"].asNumbers();
  node.binClassWeights =
      description["bin_class_weights"].asList([](const DescriptionValue& bin) { return bin.asNumberTable(); });
  node.binMoments = description["bin_moments"].asList(restoreMomentPairs);
}

// An internal node's router must read the node's routing rows and every bin
// must lead to one of its children.
void restoreRouting(ShapeFunctionNode& node, const DescriptionValue& description, std::size_t numChildren,
                    unsigned long long nFeatures) {
  const DescriptionValue routerEntry = description["router"];
  if (routerEntry.isNone()) routerEntry.fail("an internal node has a router");
  RestoredRouter restored = restoreRouter(routerEntry, nFeatures);
  // The comparison goes element by element, so order counts: a router reading {2, 5} does not
  // match a node listing {5, 2}.
  if (restored.rows != node.routingFeatures) {
    description["routing_features"].fail("differs from the rows its router reads");
  }
  if (numChildren == 0) description["children"].fail("an internal node has children");
  if (node.numPartitions != numChildren) description["num_partitions"].fail("differs from the number of children");
  const DescriptionValue table = description["bin_to_partition"];
  // The router's bin count fixes the table's length, since a bin without an entry would lead to no
  // child.
  const std::size_t bins = restored.router->leafStats.size();
  if (node.binToPartition.size() != bins) {
    table.fail("expected one partition per bin of the router (" + std::to_string(bins) + ")");
  }
  // With 3 children the table {0, 2, 1, 2} passes, while a 3 in it is refused at its own position.
  for (std::size_t b = 0; b < bins; ++b) {
    table.at(b).requireBelow(node.binToPartition[b], numChildren, "number of children");
  }
  // The router is moved into the node last, because the checks above still read its bins through
  // restored.
  node.innerDiscretizer = std::move(restored.router);
}

void restoreNode(LumardTree& tree, const DescriptionValue& description, unsigned long id) {
  const DescriptionValue idEntry = description["id"];
  // Child lists and the root name nodes by position, so an id that differs from the position would
  // make those references ambiguous.
  if (idEntry.asIndex() != id) idEntry.fail("expected the node's position in nodes (" + std::to_string(id) + ")");
  // This reference stays valid through the whole function because restoreCommon has already
  // appended every node.
  ShapeFunctionNode& node = tree.nodes[id];
  const bool leaf = description["is_leaf"].asBool();
  node.isLeaf = leaf ? 1 : 0;
  node.stateWord = description["state_word"].asIndex();
  node.numPartitions = description["num_partitions"].asIndex();
  node.primaryFeature = description["primary_feature"].asIndex();
  node.features = restoreRows(description["features"], tree.nFeatures);
  node.routingFeatures = restoreRows(description["routing_features"], tree.nFeatures);
  node.binToPartition = restoreIds(description["bin_to_partition"]);
  node.pairCandidates = description["pair_candidates"].asList(
      [&tree](const DescriptionValue& pair) { return restorePairCandidate(pair, tree.nFeatures); });
  restoreBinStatistics(node, description);
  const DescriptionValue children = description["children"];
  // The list is stored before restoreRouting, which needs its length. Whether the ids are real
  // nodes is left to checkTreeShape, which runs once all lists are in place.
  tree.childIndices[id] = restoreIds(children);
  if (!leaf) {
    restoreRouting(node, description, tree.childIndices[id].size(), tree.nFeatures);
    return;
  }
  if (!tree.childIndices[id].empty()) children.fail("a leaf has no children");
  const DescriptionValue router = description["router"];
  if (!router.isNone()) router.fail("a leaf has no router");
}

// Routing and every traversal start at the root and follow child lists, so
// the child lists must form one tree: each node reached exactly once.
void checkTreeShape(const LumardTree& tree, const DescriptionValue& description) {
  const std::size_t n = tree.nodes.size();
  // Without nodes there is no valid root position, so the stored root is not checked.
  if (n == 0) return;
  description["root"].requireBelow(tree.rootIndex, n, "number of nodes");
  const DescriptionValue nodes = description["nodes"];
  std::vector<bool> reached(n, false);
  std::vector<unsigned long> pending{tree.rootIndex};
  // Marking the root at the start makes a child list that leads back to it fail like any other
  // repeated node.
  reached[tree.rootIndex] = true;
  // An explicit stack keeps a very deep chain of nodes from using up the call stack.
  while (!pending.empty()) {
    const unsigned long id = pending.back();
    pending.pop_back();
    const std::vector<unsigned long>& children = tree.childIndices[id];
    for (std::size_t k = 0; k < children.size(); ++k) {
      const unsigned long child = children[k];
      // The bound is tested first because child then indexes reached. Marking nodes when they are
      // listed catches cycles, second parents and repeats within one list: with 0: {1, 2} and 1:
      // {2}, the entry in node 1 fails because node 0 already claimed 2.
      if (child >= n || reached[child]) {
        nodes.at(id)["children"].at(k).fail("expected a node not reached yet from the root");
      }
      reached[child] = true;
      pending.push_back(child);
    }
  }
  // The walk alone would miss a detached part, such as two nodes that list only each other.
  for (std::size_t i = 0; i < n; ++i) {
    if (!reached[i]) nodes.at(i).fail("not reached from the root");
  }
}

// Descriptions written before trees kept the record lack it; such a tree does not know where training met
// missing values.
std::optional<std::vector<unsigned long long>> restoreMissingInTraining(const DescriptionValue& description,
                                                                        unsigned long long nFeatures) {
  if (!description.has("missing_columns")) return std::nullopt;
  return restoreIncreasingRows(description["missing_columns"], nFeatures, "rows");
}

void restoreCommon(LumardTree& tree, const DescriptionValue& description, LearningCriterion first,
                   LearningCriterion second) {
  tree.fitted = description["fitted"].asBool();
  tree.criterion_ = restoreTreeCriterion(description["criterion"], first, second);
  tree.rootIndex = description["root"].asIndex();
  tree.nFeatures = description["n_features"].asIndex();
  tree.missingInTraining = restoreMissingInTraining(description, tree.nFeatures);
  tree.innerParams = restoreInnerParams(description["inner_params"]);
  const DescriptionValue nodes = description["nodes"];
  const std::size_t n = nodes.size();
  if (tree.fitted != (n > 0)) nodes.fail("a fitted tree has nodes and an unfitted one none");
  for (std::size_t i = 0; i < n; ++i) tree.appendLeaf();
  for (std::size_t i = 0; i < n; ++i) restoreNode(tree, nodes.at(i), i);
  checkTreeShape(tree, description);
}

// Class weights are sums of float32 sample weights, leaf values means or
// medians of float32 targets; nothing larger can come from data, and sums of
// them stay finite in probabilities and importances.
constexpr double kFloatMax = std::numeric_limits<float>::max();
// The product is just under 2^192, far inside the range of double, so adding up many such weights
// does not overflow.
constexpr double kMostWeight = kFloatMax * 18446744073709551616.0;  // 2^64 samples of the largest weight

// NaN fails the first comparison and infinity the second.
bool isWeight(double value) { return value >= 0.0 && value <= kMostWeight; }

// A comparison with NaN is false, so NaN is refused along with infinity; the sign of a value plays
// no part.
bool isTargetValue(double value) { return std::fabs(value) <= kFloatMax; }

// One list per output o of lengths[o] class weights.
std::vector<std::vector<double>> restoreClassWeights(const DescriptionValue& description,
                                                     const std::vector<unsigned long>& lengths) {
  std::vector<std::vector<double>> table = description.asList([](const DescriptionValue& output) {
    return output.asNumbersWhere(isWeight, "expected a number >= 0 that float32 sample weights can add up to");
  });
  // The outer length is settled first, so that table[o] below exists for each output. Class counts
  // {2, 3} then demand one list of 2 numbers and one of 3.
  if (table.size() != lengths.size()) description.fail("expected one entry per output");
  for (std::size_t o = 0; o < lengths.size(); ++o) {
    if (table[o].size() != lengths[o]) description.at(o).fail("expected " + std::to_string(lengths[o]) + " numbers");
  }
  return table;
}

std::vector<std::array<float, 2>> restoreNodeMoments(const DescriptionValue& description, unsigned long nOutputs) {
  std::vector<std::array<float, 2>> moments;
  if (description.size() == 0) return moments;  // kept under squared error only
  if (description.size() != nOutputs) description.fail("expected no entry or one entry per output");
  for (const std::array<double, 2>& pair : restoreMomentPairs(description)) {
    // Node moments are kept in single precision, so doubles from the description are rounded here.
    moments.push_back({static_cast<float>(pair[0]), static_cast<float>(pair[1])});
  }
  return moments;
}

bool isFiniteNumber(double value) { return std::isfinite(value); }
bool isTermWeight(double value) { return std::isfinite(value) && value != 0.0; }
bool isTermSpread(double value) { return std::isfinite(value) && value > 0.0; }

// One output's model: increasing columns of X, and per column a finite
// non-zero weight, a finite mean and a finite positive spread.
LinearTerms restoreLinearTerms(const DescriptionValue& description, unsigned long long nFeatures) {
  LinearTerms terms;
  terms.columns = restoreIncreasingRows(description["columns"], nFeatures, "columns");
  const std::size_t n = terms.columns.size();
  terms.weights = restorePerRow(description["weights"], n, isTermWeight, "expected a finite non-zero number");
  terms.means = restorePerRow(description["means"], n, isFiniteNumber, "expected a finite number");
  terms.spreads = restorePerRow(description["spreads"], n, isTermSpread, "expected a finite positive number");
  const DescriptionValue intercept = description["intercept"];
  terms.intercept = intercept.asNumber();
  if (!std::isfinite(terms.intercept)) intercept.fail("expected a finite number");
  return terms;
}

// The model of a linear leaf of a squared-error tree, one entry per output,
// with at least one weight: a leaf without weights predicts its value and
// is written without the entry.
LinearLeaf restoreLinearLeaf(const RegressionLumardTree& tree, const DescriptionValue& node, unsigned long id) {
  if (!node.has("linear")) return {};
  const DescriptionValue entry = node["linear"];
  if (entry.isNone()) return {};
  if (!tree.nodes[id].leaf()) entry.fail("only a leaf holds a linear model");
  if (tree.criterion() != LearningCriterion::SquaredError) entry.fail("linear leaves need squared error (criterion 2)");
  LinearLeaf model =
      entry.asList([&tree](const DescriptionValue& output) { return restoreLinearTerms(output, tree.nFeatures); });
  if (model.size() != tree.nOutputs) entry.fail("expected one entry per output");
  if (termCount(model) == 0) entry.fail("a linear leaf has at least one weight");
  return model;
}

}  // namespace

std::unique_ptr<ClassificationLumardTree> restoreClassificationTree(const pybind11::dict& description) {
  const DescriptionValue root(description, "");
  auto tree = std::make_unique<ClassificationLumardTree>();
  // The two criteria also tell the tree kinds apart: a regression tree's description is refused at
  // this step.
  restoreCommon(*tree, root, LearningCriterion::Entropy, LearningCriterion::Gini);
  const DescriptionValue classes = root["n_classes"];
  tree->nClassesPerOutput = restoreIds(classes);
  // Only an unfitted tree may leave the list empty. structureOf reads the first output of each
  // node and depends on this.
  if (tree->fitted && tree->nClassesPerOutput.empty()) classes.fail("a fitted tree has at least one output");
  for (std::size_t o = 0; o < tree->nClassesPerOutput.size(); ++o) {
    if (tree->nClassesPerOutput[o] == 0) classes.at(o).fail("expected at least one class");
  }
  const DescriptionValue nodes = root["nodes"];
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    // The class counts must be complete by now, as they give the expected shape of each node's
    // table.
    tree->nodeClassWeights.push_back(restoreClassWeights(nodes.at(i)["class_weights"], tree->nClassesPerOutput));
  }
  return tree;
}

std::unique_ptr<RegressionLumardTree> restoreRegressionTree(const pybind11::dict& description) {
  const DescriptionValue root(description, "");
  auto tree = std::make_unique<RegressionLumardTree>();
  restoreCommon(*tree, root, LearningCriterion::SquaredError, LearningCriterion::AbsoluteError);
  const DescriptionValue outputs = root["n_outputs"];
  tree->nOutputs = outputs.asIndex();
  if (tree->fitted && tree->nOutputs == 0) outputs.fail("a fitted tree has at least one output");
  const DescriptionValue nodes = root["nodes"];
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    const DescriptionValue node = nodes.at(i);
    const DescriptionValue value = node["value"];
    tree->leafValues.push_back(value.asNumbersWhere(isTargetValue, "expected a finite number of float32's range"));
    if (tree->leafValues.back().size() != tree->nOutputs) value.fail("expected one value per output");
    tree->nodeMoments.push_back(restoreNodeMoments(node["moments"], tree->nOutputs));
    tree->nodeNumSamples.push_back(node["n_samples"].asIndex());
    tree->leafModels.push_back(restoreLinearLeaf(*tree, node, i));
  }
  return tree;
}

}  // namespace lumard
