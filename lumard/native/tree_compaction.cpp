#include "tree_compaction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "router_kinds.hpp"
#include "router_restoration.hpp"

namespace lumard {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kFloatMax = std::numeric_limits<float>::max();

// (low, high]: the finite values v with low < v <= high.
struct Interval {
  double low;
  double high;
};

// Whether some finite float32 value v has low < v <= high: inputs are float32,
// and every value that is not finite is missing.
bool holdsInput(double low, double high) {
  if (high < -kFloatMax) return false;
  float top = static_cast<float>(std::min(high, kFloatMax));  // the nearest float32, which may lie above high
  if (static_cast<double>(top) > high) top = std::nextafter(top, -std::numeric_limits<float>::infinity());
  return static_cast<double>(top) > low;
}

// The values of one X row that can still arrive at a node.
struct RowReach {
  std::vector<Interval> intervals{{-kInfinity, kInfinity}};
  bool missing = true;

  // The parts of the reachable finite values that lie in (low, high].
  std::vector<Interval> within(double low, double high) const {
    std::vector<Interval> parts;
    for (const Interval& interval : intervals) {
      const Interval part{std::max(interval.low, low), std::min(interval.high, high)};
      if (holdsInput(part.low, part.high)) parts.push_back(part);
    }
    return parts;
  }
};

// What can arrive at a node: per X row that the path narrowed, its values;
// the other rows are unrestricted.
using Reach = std::map<unsigned long long, RowReach>;

// Where the inputs that arrive at an internal node can go.
struct Routes {
  std::vector<std::uint8_t> bins;              // per bin: whether some arriving input lands in it
  std::vector<std::optional<Reach>> children;  // per child position: what arrives there; none: nothing

  std::vector<std::size_t> reached() const {
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (children[k]) positions.push_back(k);
    }
    return positions;
  }
};

Routes routesOf(const LumardTree& tree, unsigned long id, const Reach& reach) {
  const ShapeFunctionNode& node = tree.nodes.at(id);
  const std::vector<unsigned long>& table = node.binToPartition;
  const std::size_t nChildren = tree.childIndices.at(id).size();
  Routes routes;
  routes.children.resize(nChildren);
  if (routerKindOf(node.innerDiscretizer.get()) != RouterKind::Univariate) {
    routes.bins.assign(table.size(), 1);
    for (const unsigned long k : table) routes.children.at(k) = reach;
    return routes;
  }
  const unsigned long long row = node.routingFeatures.at(0);
  const auto found = reach.find(row);
  const RowReach arriving = found == reach.end() ? RowReach{} : found->second;
  std::vector<std::vector<Interval>> intervals(nChildren);
  std::vector<bool> missing(nChildren, false);
  const std::vector<double>& thresholds = dynamic_cast<const UnivariateThresholds&>(*node.innerDiscretizer).thresholds();
  double low = -kInfinity;
  for (std::size_t b = 0; b < thresholds.size(); ++b) {
    const std::vector<Interval> parts = arriving.within(low, thresholds[b]);
    routes.bins.push_back(parts.empty() ? 0 : 1);
    std::vector<Interval>& into = intervals.at(table.at(b));
    into.insert(into.end(), parts.begin(), parts.end());
    low = thresholds[b];
  }
  for (std::size_t b = thresholds.size(); b < table.size(); ++b) {  // the bin of missing values
    routes.bins.push_back(arriving.missing ? 1 : 0);
    if (arriving.missing) missing.at(table[b]) = true;
  }
  for (std::size_t k = 0; k < nChildren; ++k) {
    if (intervals[k].empty() && !missing[k]) continue;
    Reach narrowed = reach;
    narrowed[row] = RowReach{std::move(intervals[k]), missing[k]};
    routes.children[k] = std::move(narrowed);
  }
  return routes;
}

// A node of the compacted tree while it is built.
struct KeptNode {
  unsigned long from;                         // its id in the tree being compacted
  std::vector<unsigned long> binToPartition;  // onto the kept children
  std::vector<std::size_t> children;          // positions in the list of kept nodes
  bool merged = false;                        // an internal node turned into a leaf
};

// The first node at or below `id` where inputs can go more than one way (or
// a leaf), with `reach` updated to what arrives there, and where they go.
std::pair<unsigned long, std::optional<Routes>> decidingNode(const LumardTree& tree, unsigned long id, Reach& reach) {
  while (!tree.nodes.at(id).leaf()) {
    Routes routes = routesOf(tree, id, reach);
    const std::vector<std::size_t> reached = routes.reached();
    if (reached.size() > 1) return {id, std::move(routes)};
    if (reached.empty()) throw std::logic_error("compaction: an input reaches a node but none of its children");
    id = tree.childIndices[id][reached[0]];
    reach = std::move(*routes.children[reached[0]]);
  }
  return {id, std::nullopt};
}

// A bin no input reaches may lead anywhere: it joins the reached bin before
// it (the first reached bin, for leading ones), which keeps the node's
// conditions as short as its router allows.
std::vector<unsigned long> remappedBins(const std::vector<unsigned long>& table, const Routes& routes,
                                        const std::vector<std::size_t>& reached) {
  std::vector<unsigned long> position(routes.children.size(), 0);
  for (std::size_t k = 0; k < reached.size(); ++k) position[reached[k]] = k;
  const std::size_t first = std::find(routes.bins.begin(), routes.bins.end(), 1) - routes.bins.begin();
  unsigned long previous = position.at(table.at(first));
  std::vector<unsigned long> remapped;
  remapped.reserve(table.size());
  for (std::size_t b = 0; b < table.size(); ++b) {
    if (routes.bins[b]) previous = position[table[b]];
    remapped.push_back(previous);
  }
  return remapped;
}

// The deciding nodes in pre-order, pass-through nodes spliced out.
std::vector<KeptNode> reachedNodes(const LumardTree& tree) {
  struct Pending {
    unsigned long id;
    Reach reach;
    std::optional<std::size_t> parent;
    std::size_t position;
  };
  std::vector<KeptNode> kept;
  std::vector<Pending> pending;
  pending.push_back({tree.rootIndex, {}, std::nullopt, 0});
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    auto [id, routes] = decidingNode(tree, item.id, item.reach);
    const std::size_t keptId = kept.size();
    kept.push_back({id, tree.nodes[id].binToPartition, {}});
    if (item.parent) kept[*item.parent].children[item.position] = keptId;
    if (!routes) continue;
    const std::vector<std::size_t> reached = routes->reached();
    kept.back().binToPartition = remappedBins(tree.nodes[id].binToPartition, *routes, reached);
    kept.back().children.assign(reached.size(), 0);
    for (std::size_t k = reached.size(); k-- > 0;) {  // popped in partition order
      pending.push_back({tree.childIndices[id][reached[k]], std::move(*routes->children[reached[k]]), keptId, k});
    }
  }
  return kept;
}

// What a node predicts from and what merging sums, per tree kind.
using ClassWeights = std::vector<std::vector<double>>;

struct RegressionStatistics {
  std::vector<double> values;
  std::vector<std::array<float, 2>> moments;  // kept under squared error only
  unsigned long long nSamples = 0;
  LinearLeaf model;  // empty for a leaf that predicts its values
};

ClassWeights statisticsOf(const ClassificationLumardTree& tree, unsigned long id) {
  return tree.nodeClassWeights.at(id);
}

RegressionStatistics statisticsOf(const RegressionLumardTree& tree, unsigned long id) {
  const LinearLeaf* model = tree.linearLeaf(id);
  return {tree.leafValues.at(id), tree.nodeMoments.at(id), tree.nodeNumSamples.at(id),
          model != nullptr ? *model : LinearLeaf{}};
}

// The class of largest weight per output, the first on ties.
std::vector<std::size_t> predictionOf(const ClassWeights& weights) {
  std::vector<std::size_t> classes;
  for (const std::vector<double>& output : weights) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < output.size(); ++c) {
      if (output[c] > output[best]) best = c;
    }
    classes.push_back(best);
  }
  return classes;
}

bool samePrediction(const ClassWeights& a, const ClassWeights& b) { return predictionOf(a) == predictionOf(b); }
// Linear leaves predict alike when their models are equal, whatever the means of their targets.
bool samePrediction(const RegressionStatistics& a, const RegressionStatistics& b) {
  return a.model == b.model && (!a.model.empty() || a.values == b.values);
}

ClassWeights merged(const std::vector<const ClassWeights*>& leaves) {
  ClassWeights sum = *leaves.front();
  for (std::size_t l = 1; l < leaves.size(); ++l) {
    for (std::size_t o = 0; o < sum.size(); ++o) {
      for (std::size_t c = 0; c < sum[o].size(); ++c) sum[o][c] += leaves[l]->at(o).at(c);
    }
  }
  return sum;
}

// The values of merged linear leaves are the count-weighted mean of theirs,
// as a split's mean is read from its leaves; equal values are kept as they are.
std::vector<double> mergedValues(const std::vector<const RegressionStatistics*>& leaves) {
  if (leaves.front()->model.empty()) return leaves.front()->values;
  std::vector<double> sums(leaves.front()->values.size(), 0.0);
  double count = 0.0;
  for (const RegressionStatistics* leaf : leaves) {
    const double n = static_cast<double>(leaf->nSamples);
    count += n;
    for (std::size_t j = 0; j < sums.size(); ++j) sums[j] += n * leaf->values.at(j);
  }
  if (!(count > 0.0)) return leaves.front()->values;
  for (double& sum : sums) sum /= count;
  return sums;
}

RegressionStatistics merged(const std::vector<const RegressionStatistics*>& leaves) {
  RegressionStatistics result{mergedValues(leaves), {}, leaves.front()->nSamples, leaves.front()->model};
  std::vector<std::array<double, 2>> moments;
  for (const auto& pair : leaves.front()->moments) moments.push_back({pair[0], pair[1]});
  for (std::size_t l = 1; l < leaves.size(); ++l) {
    result.nSamples += leaves[l]->nSamples;
    for (std::size_t j = 0; j < moments.size(); ++j) {
      moments[j][0] += leaves[l]->moments.at(j)[0];
      moments[j][1] += leaves[l]->moments.at(j)[1];
    }
  }
  for (const auto& pair : moments) result.moments.push_back({static_cast<float>(pair[0]), static_cast<float>(pair[1])});
  return result;
}

void storeStatistics(ClassificationLumardTree& tree, ClassWeights weights) {
  tree.nodeClassWeights.push_back(std::move(weights));
}

void storeStatistics(RegressionLumardTree& tree, RegressionStatistics statistics) {
  tree.leafValues.push_back(std::move(statistics.values));
  tree.nodeMoments.push_back(std::move(statistics.moments));
  tree.nodeNumSamples.push_back(statistics.nSamples);
  tree.leafModels.push_back(std::move(statistics.model));
}

// Turns every split whose children are all leaves predicting the same into one
// leaf, bottom-up (pre-order reversed: children before their parent).
template <typename Statistics>
void mergeEqualLeaves(const LumardTree& tree, std::vector<KeptNode>& kept, std::vector<Statistics>& statistics) {
  for (std::size_t i = kept.size(); i-- > 0;) {
    KeptNode& node = kept[i];
    if (tree.nodes[node.from].leaf()) continue;
    std::vector<const Statistics*> leaves;
    for (const std::size_t child : node.children) {
      const KeptNode& c = kept[child];
      if (!c.merged && !tree.nodes[c.from].leaf()) break;
      if (!samePrediction(statistics[child], statistics[node.children.front()])) break;
      leaves.push_back(&statistics[child]);
    }
    if (leaves.size() != node.children.size()) continue;
    statistics[i] = merged(leaves);
    node.merged = true;
    node.children.clear();
    node.binToPartition.clear();
  }
}

// A node no longer routing: what a leaf holds and nothing of its router.
void becomeLeaf(ShapeFunctionNode& node) {
  node.isLeaf = 1;
  node.stateWord = 0;
  node.numPartitions = 0;
  node.primaryFeature = 0;
  node.features.clear();
  node.routingFeatures.clear();
  node.pairCandidates.clear();
  node.innerDiscretizer.reset();
  node.binMoments.clear();
  node.binClassWeights.clear();
  node.binWeights.clear();
  node.binNumSamples.clear();
}

template <typename Tree>
Compaction<Tree> compacted(const Tree& tree, bool mergeLeaves) {
  Compaction<Tree> compaction{std::make_unique<Tree>(), {}};
  Tree* result = compaction.tree.get();
  result->fitted = tree.fitted;
  result->criterion_ = tree.criterion_;
  result->innerParams = tree.innerParams;
  result->nFeatures = tree.nFeatures;
  result->missingInTraining = tree.missingInTraining;
  if constexpr (std::is_same_v<Tree, ClassificationLumardTree>) {
    result->nClassesPerOutput = tree.nClassesPerOutput;
  } else {
    result->nOutputs = tree.nOutputs;
  }
  if (tree.nodes.empty()) return compaction;

  std::vector<KeptNode> kept = reachedNodes(tree);
  std::vector<decltype(statisticsOf(tree, 0))> statistics;
  statistics.reserve(kept.size());
  for (const KeptNode& node : kept) statistics.push_back(statisticsOf(tree, node.from));
  if (mergeLeaves) mergeEqualLeaves(tree, kept, statistics);

  // Renumbered in pre-order from the root, which leaves out what merging cut off.
  std::vector<std::size_t> order;
  std::vector<std::size_t> pending{0};
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    order.push_back(i);
    pending.insert(pending.end(), kept[i].children.rbegin(), kept[i].children.rend());
  }
  std::vector<unsigned long> newId(kept.size(), 0);
  for (std::size_t n = 0; n < order.size(); ++n) newId[order[n]] = n;

  compaction.sourceIds.reserve(order.size());
  for (const std::size_t i : order) {
    const KeptNode& node = kept[i];
    const unsigned long id = result->appendLeaf();
    compaction.sourceIds.push_back(node.from);
    ShapeFunctionNode& copy = result->nodes[id];
    copy = tree.nodes[node.from];
    copy.tree = result;
    copy.index = id;
    copy.isLeaf = copy.leaf() ? 1 : 0;
    if (node.merged) becomeLeaf(copy);
    copy.binToPartition = node.binToPartition;
    if (!copy.leaf()) {
      copy.numPartitions = node.children.size();
      copy.innerDiscretizer = loadedCopy(copy.innerDiscretizer);
    }
    for (const std::size_t child : node.children) result->childIndices[id].push_back(newId[child]);
    storeStatistics(*result, std::move(statistics[i]));
  }
  return compaction;
}

}  // namespace

Compaction<ClassificationLumardTree> compactedTree(const ClassificationLumardTree& tree, bool mergeEqualLeaves) {
  return compacted(tree, mergeEqualLeaves);
}

Compaction<RegressionLumardTree> compactedTree(const RegressionLumardTree& tree, bool mergeEqualLeaves) {
  return compacted(tree, mergeEqualLeaves);
}

std::vector<std::uint8_t> reachedBins(const LumardTree& tree) {
  std::vector<std::vector<std::uint8_t>> perNode(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) perNode[i].assign(tree.nodes[i].binToPartition.size(), 0);
  std::vector<std::pair<unsigned long, Reach>> pending;
  if (!tree.nodes.empty()) pending.push_back({tree.rootIndex, {}});
  while (!pending.empty()) {
    auto [id, reach] = std::move(pending.back());
    pending.pop_back();
    if (tree.nodes.at(id).leaf()) continue;
    Routes routes = routesOf(tree, id, reach);
    perNode[id] = routes.bins;
    for (std::size_t k = 0; k < routes.children.size(); ++k) {
      if (routes.children[k]) pending.push_back({tree.childIndices[id][k], std::move(*routes.children[k])});
    }
  }
  std::vector<std::uint8_t> flat;
  for (const auto& bins : perNode) flat.insert(flat.end(), bins.begin(), bins.end());
  return flat;
}

}  // namespace lumard
