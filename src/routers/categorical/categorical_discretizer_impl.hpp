/*
 * Trains and queries a router that is a chain of category tests. Training runs fit, then
 * buildTree, which grows the chain and collects samples per bin, then processLeaves, which turns
 * those samples into per-bin statistics and adds the NaN routing bin. The stage field enforces
 * that order. Bin numbers are positions in leafSamples, so the order in which leaves are appended
 * fixes what routing returns. Queries through transform and routeToBin share one walk and differ
 * in how they look up an indicator.
 */
#pragma once

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "routers/builder/tree_builder.hpp"
#include "routers/categorical/categorical_discretizer.hpp"

// An empty list passes, and so does a row listed twice.
template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::checkFeatureRows(const arma::Mat<float>& X,
                                                             const arma::Col<unsigned long long>& features) {
  for (const unsigned long long row : features) {
    if (row >= X.n_rows) throw std::invalid_argument(kFeatureIndexMessage);
  }
}

template <typename Stats, typename Target>
template <typename MakeSplitter>
void CategoricalDiscretizer<Stats, Target>::fit(const arma::Mat<float>& X,
                                                const arma::Col<unsigned long long>& features,
                                                const arma::Row<float>& sample_weights, MakeSplitter makeSplitter,
                                                unsigned long long minSamplesLeaf, double minImpurityDecrease,
                                                unsigned long long maxDepth, unsigned long long maxLeaves) {
  // Must precede makeSplitter and buildTree, which both read the member rather than the argument.
  featureIndices.assign(features.begin(), features.end());
  if (!sample_weights.is_empty() && sample_weights.n_elem != X.n_cols) {
    throw std::invalid_argument(kWeightsLengthMessage);
  }
  // An empty weight row means weight 1 for each sample. The local copy stays alive until
  // processLeaves has finished with the splitter.
  const arma::Row<float> weights =
      sample_weights.is_empty() ? arma::Row<float>(X.n_cols, arma::fill::ones) : sample_weights;
  const auto splitter = makeSplitter(weights);
  buildTree(X, splitter, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
  processLeaves(splitter);
}

template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::resetTrainedOutputs() {
  this->clearTrainedOutputs();
  stage = 0;
  leafPredictions.clear();
  leafSamples.clear();
  // The root entry exists before any split, so a tree that never grows can still be finalized as a
  // leaf at index 0.
  routerNodes.assign(1, CategoricalRouterNode{});
}

template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::buildTree(const arma::Mat<float>& X, const SplitterType& splitter,
                                                      unsigned long long minSamplesLeaf, double minImpurityDecrease,
                                                      unsigned long long maxDepth, unsigned long long maxLeaves) {
  resetTrainedOutputs();
  Samples everySample(X.n_cols);
  std::iota(everySample.begin(), everySample.end(), 0ULL);
  CategoricalSplitCandidate root = splitter.makeNode(0, std::move(everySample), featureIndices, false);

  // The builder decides which open node is split; whatever it leaves open,
  // the root included, becomes a leaf once growth ends.
  PendingLeaves pendingLeaves{{0, root}};
  // A leaf budget counts the finite bins, not the NaN routing bin. With maxLeaves 3 the count goes
  // 1, 2, 3 and growth stops after the second peel at the latest.
  const TreeBuilder<CategoricalSplitCandidate> builder(minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
  builder.buildTree(
      root,
      [&splitter](CategoricalSplitCandidate& node, unsigned long long minSamples) {
        return splitter.findBestSplit(node, minSamples);
      },
      [&splitter](CategoricalSplitCandidate& node) { return splitter.makeChildren(node); },
      [this, &pendingLeaves](CategoricalSplitCandidate& parent, std::vector<CategoricalSplitCandidate>& children) {
        record(parent, children, pendingLeaves);
      });
  // Runs after growth so that the rest leaf gets the last finite bin: after two peels into bins 0
  // and 1 it becomes bin 2.
  for (const auto& [nodeId, node] : pendingLeaves) finalizeNodeAsLeaf(nodeId, node.samples);

  stage = 1;
  this->numLeaves_ = leafSamples.size();
}

template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::record(const CategoricalSplitCandidate& parent,
                                                   std::vector<CategoricalSplitCandidate>& children,
                                                   PendingLeaves& pendingLeaves) {
  pendingLeaves.erase(parent.nodeId);
  CategoricalSplitCandidate& other = children.at(0);
  const CategoricalSplitCandidate& category = children.at(1);
  // The peeled category gets a bin but no entry in routerNodes and no node index, so the chain
  // depends on this child not being split again.
  const unsigned long long bin = appendLeaf(category.samples);

  // The builder keeps its own copy of `other`; the node index set here tells
  // the node apart when that copy is split in turn.
  other.nodeId = routerNodes.size();
  routerNodes.emplace_back();
  // Taken only after the append above, which may reallocate the vector and would leave an earlier
  // reference dangling.
  CategoricalRouterNode& node = routerNodes.at(parent.nodeId);
  node.isLeaf = false;
  node.splitCategory = parent.splitCategory;
  node.categoryBin = bin;
  node.otherChild = other.nodeId;
  // Stays open until the builder either splits it, which erases this entry, or ends growth.
  pendingLeaves.emplace(other.nodeId, other);
}

// The node must already be in routerNodes, since its entry is overwritten here rather than added.
template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::finalizeNodeAsLeaf(unsigned long long nodeId, const Samples& samples) {
  const unsigned long long bin = appendLeaf(samples);
  routerNodes.at(nodeId) = CategoricalRouterNode{true, bin, 0, 0, 0};
}

template <typename Stats, typename Target>
unsigned long long CategoricalDiscretizer<Stats, Target>::appendLeaf(const Samples& samples) {
  leafSamples.push_back(samples);
  return leafSamples.size() - 1;
}

template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::processLeaves(const SplitterType& splitter) {
  // A second call without a new buildTree is rejected too, because the stage is then 2.
  if (stage != 1) throw std::runtime_error(kLeavesBeforeTreeMessage);
  this->inSampleDiscretizations_.clear();
  this->leafStats.clear();
  this->leafNumSamples_.clear();
  this->leafNodeWeights_.clear();
  leafPredictions.clear();
  // Each list gets one entry per leaf in the same order, so index i describes bin i in all of
  // them.
  for (const Samples& samples : leafSamples) {
    this->inSampleDiscretizations_.push_back(samples);
    leafPredictions.push_back(splitter.predict(samples));
    this->leafStats.push_back(splitter.statsForSamples(samples));
    this->leafNumSamples_.push_back(samples.size());
    this->leafNodeWeights_.push_back(splitter.weightOf(samples));
  }
  stage = 2;
  // Has to follow the loop: it copies the shape of leaf 0's statistics, and nanRoutingBin takes
  // the last entry to be this bin.
  appendNanRoutingBin();
  this->trainingState = 1;
}

template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::appendNanRoutingBin() {
  // Shaped like leaf 0's statistics, all zeros.
  OutputStats zeros = this->leafStats.empty() ? OutputStats{} : this->leafStats.front();
  // Only the values are cleared and the lengths stay, so {{3, 1}, {2, 0, 2}} becomes {{0, 0}, {0,
  // 0, 0}}.
  for (Stats& stats : zeros) std::fill(stats.begin(), stats.end(), typename Stats::value_type{});
  this->inSampleDiscretizations_.emplace_back();
  this->leafStats.push_back(std::move(zeros));
  this->leafNumSamples_.push_back(0);
  this->leafNodeWeights_.push_back(0.0);
  leafPredictions.emplace_back();
}

// Say node 0 peels row 4 into bin 0 and node 1 peels row 7 into bin 1, leaving node 2 as the rest
// leaf with bin 2. A sample active in row 7 fails the first test and returns 1; one active only in
// an unpeeled row 9 ends at node 2 and returns 2. The loop ends because record links each node to
// a later entry.
template <typename Stats, typename Target>
template <typename HasCategory>
unsigned long CategoricalDiscretizer<Stats, Target>::walk(HasCategory hasCategory) const {
  unsigned long long nodeId = 0;
  while (!routerNodes.at(nodeId).isLeaf) {
    const CategoricalRouterNode& node = routerNodes[nodeId];
    if (hasCategory(node.splitCategory)) return node.categoryBin;
    nodeId = node.otherChild;
  }
  return routerNodes[nodeId].leafIndex;
}

template <typename Stats, typename Target>
unsigned long CategoricalDiscretizer<Stats, Target>::routeToBin(const std::vector<float>& featureValues) const {
  if (featureValues.size() != featureIndices.size()) throw std::invalid_argument(kFeatureValuesLengthMessage);
  this->requireTrained();
  const auto active = [](float value) { return value >= 0.5f; };
  // Tested before walking, because a sample with no active indicator would otherwise fall through
  // to the rest leaf. NaN fails the comparison and so counts as inactive.
  if (std::none_of(featureValues.begin(), featureValues.end(), active)) return nanRoutingBin();
  return walk([&](unsigned long long row) {
    // Nodes store rows of X while featureValues is ordered by position: with featureIndices {4, 7,
    // 9}, row 7 reads featureValues[1]. A row listed twice is read at its first position.
    const auto position = std::find(featureIndices.begin(), featureIndices.end(), row);
    if (position == featureIndices.end()) throw std::runtime_error(kSplitFeatureMissingMessage);
    return active(featureValues[position - featureIndices.begin()]);
  });
}

// X must have the row layout used in training, since the stored row numbers index it directly.
template <typename Stats, typename Target>
void CategoricalDiscretizer<Stats, Target>::transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const {
  this->requireTrained();
  out.set_size(X.n_cols);
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const auto hasCategory = [&X, j](unsigned long long row) { return X(row, j) >= 0.5f; };
    // Looks at all the trained feature rows, not just the peeled ones, so a sample of an unpeeled
    // category still reaches the rest leaf instead of the NaN routing bin.
    const bool anyActive = std::any_of(featureIndices.begin(), featureIndices.end(), hasCategory);
    out[j] = anyActive ? walk(hasCategory) : nanRoutingBin();
  }
}
