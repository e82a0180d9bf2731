#pragma once

#include <algorithm>
#include <numeric>

namespace lumard {

template <typename Task>
void TreeGrower<Task>::grow(LumardTree& tree) {
  GrowthCandidate root;
  root.nodeId = tree.appendLeaf();
  tree.rootIndex = root.nodeId;
  // The root lists the columns of X in increasing order. evaluate hands samples out in list order,
  // so the lists of all descendants stay increasing too.
  root.samples.resize(X_.n_cols);
  std::iota(root.samples.begin(), root.samples.end(), 0ULL);
  root.weight = weightOf(root.samples);
  root.impurity = task_.impurity(root.samples);
  // Must be set before buildTree, because improvements and the least child weight are relative to
  // it: a fraction of 0.1 and a root weight of 50 demand 5 per child.
  totalWeight_ = root.weight;

  TreeBuilder<GrowthCandidate> builder(options_.minSamplesLeaf, options_.minImpurityDecrease, options_.maxDepth,
                                       options_.maxLeafNodes);
  builder.buildTree(
      root, [this](GrowthCandidate& node, unsigned long long) { return canSplit(node); },
      [this](GrowthCandidate& node) { return makeChildren(node); },
      [this, &tree](GrowthCandidate& parent, std::vector<GrowthCandidate>& children) {
        record(tree, parent, children);
      });
}

template <typename Task>
double TreeGrower<Task>::weightOf(const SampleList& samples) const {
  double total = 0.0;
  for (const unsigned long long s : samples) total += weights_(s);
  return total;
}

template <typename Task>
arma::uvec TreeGrower<Task>::weightedPositions(const SampleList& samples) const {
  std::vector<arma::uword> positions;
  positions.reserve(samples.size());
  // These are positions in the node's list, not columns of X: samples {4, 7, 9} with weights 1, 0
  // and 2 give {0, 2}.
  for (arma::uword i = 0; i < samples.size(); ++i) {
    if (weights_(samples[i]) > 0.0f) positions.push_back(i);
  }
  return arma::uvec(positions);
}

template <typename Task>
bool TreeGrower<Task>::canSplit(GrowthCandidate& node) {
  const std::size_t n = node.samples.size();
  if (n < options_.minSamplesSplit || n < 2 * options_.minSamplesLeaf || !(node.weight > 0.0) ||
      node.weight < 2.0 * minWeightLeaf()) {
    return false;
  }
  // Routers read their rows by index, so the node's columns keep every row of X.
  const arma::uvec columns(node.samples);
  // Only the root holds every row, in order: it reads X itself, saving the largest copy growth would make.
  const arma::Mat<float> nodeX = n == X_.n_cols
                                     ? arma::Mat<float>(const_cast<float*>(X_.memptr()), X_.n_rows, n, false, true)
                                     : arma::Mat<float>(X_.cols(columns));
  // They are trained on the samples that carry weight: the others change no
  // statistic, and a bin holding only them would have no prediction.
  const arma::uvec weighted = weightedPositions(node.samples);
  const bool allWeighted = weighted.n_elem == columns.n_elem;
  const arma::Mat<float> weightedX = allWeighted ? arma::Mat<float>() : arma::Mat<float>(nodeX.cols(weighted));
  const Training training{allWeighted ? nodeX : weightedX, allWeighted ? columns : arma::uvec(columns(weighted)), nodeX};

  std::vector<double> improvements(features_.size());
  Split best;
  std::size_t bestFeature = 0;
  for (std::size_t f = 0; f < features_.size(); ++f) {
    Split split = evaluate(features_[f], node, training);
    improvements[f] = split.improvement;
    if (split.improvement > best.improvement) {  // the first of equal splits wins
      best = std::move(split);
      bestFeature = f;
    }
  }
  if (!best.router) return false;

  node.improvement = best.improvement;
  node.router = std::move(best.router);
  node.feature = bestFeature;
  node.binToPartition = std::move(best.binToPartition);
  node.childSamples = std::move(best.childSamples);
  node.childImpurities = std::move(best.childImpurities);
  node.rankedFeatures.resize(features_.size());
  std::iota(node.rankedFeatures.begin(), node.rankedFeatures.end(), std::size_t{0});
  std::stable_sort(node.rankedFeatures.begin(), node.rankedFeatures.end(),
                   [&](std::size_t a, std::size_t b) { return improvements[a] > improvements[b]; });
  node.rankedFeatures.erase(std::remove_if(node.rankedFeatures.begin(), node.rankedFeatures.end(),
                                           [&](std::size_t f) { return !std::isfinite(improvements[f]); }),
                            node.rankedFeatures.end());
  return true;
}

// Training decides the bins, but the score comes from routing all the node's samples, weightless
// ones included. Each early return gives a Split without a router, which canSplit passes over.
template <typename Task>
typename TreeGrower<Task>::Split TreeGrower<Task>::evaluate(const FeatureInfo& feature, const GrowthCandidate& node,
                                                            const Training& training) const {
  Split split;
  std::shared_ptr<Router> router = task_.trainRouter(feature, training.X, training.columns);
  if (!router->isTrained()) return split;

  // Finite bins that received samples become children in bin order; the
  // other bins go to the heaviest of them (the first on ties).
  const auto& counts = router->leafNumSamples();
  const auto& binWeights = router->leafNodeWeights();
  std::vector<unsigned long> binToPartition(counts.size(), 0);
  std::vector<unsigned long> childBins;
  for (unsigned long b = 0; b < router->numLeaves() && b < counts.size(); ++b) {
    if (counts[b] == 0) continue;
    binToPartition[b] = childBins.size();
    childBins.push_back(b);
  }
  if (childBins.size() < 2) return split;
  unsigned long heaviest = 0;
  for (unsigned long k = 1; k < childBins.size(); ++k) {
    if (binWeights[childBins[k]] > binWeights[childBins[heaviest]]) heaviest = k;
  }
  // This needs a second pass because the heaviest child is known only now. Counts {5, 0, 3, 0}
  // with bin weights {2, 0, 6, 0} make bins 0 and 2 children 0 and 1, and the table becomes {0, 1,
  // 1, 1}.
  for (unsigned long b = 0; b < counts.size(); ++b) {
    if (b >= router->numLeaves() || counts[b] == 0) binToPartition[b] = heaviest;
  }

  // Children follow routing, which is what prediction and refinement see.
  arma::Row<unsigned long> bins;
  router->transform(training.nodeX, bins);
  std::vector<SampleList> childSamples(childBins.size());
  for (arma::uword i = 0; i < bins.n_elem; ++i) {
    childSamples[binToPartition.at(bins(i))].push_back(node.samples[i]);
  }

  double childImpurity = 0.0;
  std::vector<double> childImpurities;
  for (const SampleList& child : childSamples) {
    // The limits are tested on the routed lists, since the router's own counts leave out samples
    // without weight.
    if (child.size() < options_.minSamplesLeaf || weightOf(child) < minWeightLeaf()) return split;
    childImpurities.push_back(task_.impurity(child));
    childImpurity += weightOf(child) / node.weight * childImpurities.back();
  }
  // A node of weight 20 out of 100 with impurity 0.5, whose two equally heavy children have 0.2
  // and 0.4, improves by 0.2 * (0.5 - 0.3) = 0.04.
  split.improvement = node.weight / totalWeight_ * (node.impurity - childImpurity);
  split.router = std::move(router);
  split.binToPartition = std::move(binToPartition);
  split.childSamples = std::move(childSamples);
  split.childImpurities = std::move(childImpurities);
  return split;
}

template <typename Task>
std::vector<GrowthCandidate> TreeGrower<Task>::makeChildren(const GrowthCandidate& node) const {
  std::vector<GrowthCandidate> children(node.childSamples.size());
  for (std::size_t k = 0; k < children.size(); ++k) {
    children[k].depth = node.depth + 1;
    children[k].samples = node.childSamples[k];
    children[k].weight = weightOf(children[k].samples);
    children[k].impurity = node.childImpurities[k];
  }
  return children;
}

template <typename Task>
void TreeGrower<Task>::record(LumardTree& tree, const GrowthCandidate& parent,
                              std::vector<GrowthCandidate>& children) const {
  std::vector<unsigned long> childIds;
  // All children are appended before a reference into tree.nodes is taken, since growing that
  // container can move its elements.
  for (GrowthCandidate& child : children) {
    child.nodeId = tree.appendLeaf();
    childIds.push_back(child.nodeId);
  }
  const FeatureInfo& feature = features_[parent.feature];
  ShapeFunctionNode& node = tree.nodes[parent.nodeId];
  node.isLeaf = 0;
  node.stateWord = 1;
  node.numPartitions = children.size();
  node.primaryFeature = feature.columns(0);
  node.features = {node.primaryFeature};
  node.routingFeatures.assign(feature.columns.begin(), feature.columns.end());
  node.binToPartition = parent.binToPartition;
  node.innerDiscretizer = parent.router;
  node.pairCandidates = pairCandidatesOf(parent);
  // Child k must be the one that partition k in binToPartition leads to, so both keep the order of
  // childSamples.
  tree.childIndices[parent.nodeId] = std::move(childIds);
}

// Every pair of the node's k best logical features, the lower first column first.
template <typename Task>
std::vector<PairCandidate> TreeGrower<Task>::pairCandidatesOf(const GrowthCandidate& node) const {
  const std::size_t k = std::min<std::size_t>(options_.router.pairCandidateCount, node.rankedFeatures.size());
  std::vector<std::size_t> best(node.rankedFeatures.begin(), node.rankedFeatures.begin() + k);
  // Index order is column order here, because logicalFeatures sorts by first column. The ranking
  // {4, 1, 3} with k = 3 gives the pairs (1, 3), (1, 4) and (3, 4).
  std::sort(best.begin(), best.end());
  std::vector<PairCandidate> pairs;
  for (std::size_t i = 0; i < best.size(); ++i) {
    for (std::size_t j = i + 1; j < best.size(); ++j) {
      const FeatureInfo& a = features_[best[i]];
      const FeatureInfo& b = features_[best[j]];
      pairs.push_back({a.columns(0), b.columns(0), a, b});
    }
  }
  return pairs;
}

}  // namespace lumard
