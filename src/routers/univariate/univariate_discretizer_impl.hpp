/*
 * Trains a router on one row of X and maps values to bins. Training orders the columns with finite
 * values first, gathers the rest into the nan members, grows a tree over the finite prefix and
 * turns its leaves into parallel per-bin vectors, with the bin of missing values last. The stage
 * field makes sure that buildTree has run before processLeaves, and trainingState is set only once
 * the bins are complete. Routing then needs just the thresholds and the number of bins.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "routers/builder/tree_builder.hpp"
#include "routers/univariate/missing_values.hpp"
#include "routers/univariate/univariate_discretizer.hpp"

template <typename Stats, typename Target>
template <typename SplitterT, typename Targets>
void UnivariateDiscretizer<Stats, Target>::trainOnFeature(
    const Targets& targets, const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
    const arma::Mat<Target>& y, unsigned long long minSamplesLeaf, double minImpurityDecrease,
    unsigned long long maxDepth, unsigned long long maxLeaves, const arma::Row<float>& sample_weights) {
  // These checks come before the first write to a member, so a call refused here leaves the router
  // as it was.
  if (y.n_cols != X.n_cols) throw std::invalid_argument(kYColumnsMessage);
  const unsigned long long row = features(0);
  if (row >= X.n_rows) throw std::invalid_argument(kFeatureRowMessage);
  targets.check(y);

  feature = row;
  // A matrix of one row is its own row; only a row of a taller one is copied.
  const arma::Row<float> values =
      X.n_rows == 1 ? arma::Row<float>(const_cast<float*>(X.memptr()), X.n_cols, false, true) : arma::Row<float>(X.row(row));
  const auto [order, finiteCount] = missing_values::sort_index_finite_first(values);
  collectMissing(targets, y, sample_weights, order, finiteCount);
  if (finiteCount == 0) return;

  // The finite samples come first in training order.
  arma::Row<float> sortedValues(finiteCount);
  arma::Row<float> sortedWeights(finiteCount);
  arma::Mat<Target> sortedY(y.n_rows, finiteCount);
  const bool weighted = !sample_weights.is_empty();
  const arma::uword outputs = y.n_rows;
  // Values, weights and targets go through the same permutation, so position j means one sample in
  // all three. Values 3, NaN, 1 have the order 2, 0, 1 with two finite ones, and sortedValues
  // becomes 1, 3.
  for (arma::uword j = 0; j < finiteCount; ++j) {
    const unsigned long long i = order[j];
    sortedValues[j] = values[i];
    if (!weighted) {
      sortedWeights[j] = 1.0f;
    } else if (i < sample_weights.n_elem) {
      sortedWeights[j] = sample_weights[i];
    } else {
      throw std::invalid_argument(kWeightIndexMessage);
    }
    for (arma::uword k = 0; k < outputs; ++k) sortedY.at(k, j) = y.at(k, i);
  }

  // The splitter borrows the sorted values and weights, so they must live until processLeaves
  // returns. Both steps need the same splitter, because the leaves' statistics sit in its cache.
  auto splitter = targets.template makeSplitter<SplitterT>(sortedValues, sortedWeights, sortedY);
  buildTree(splitter, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
  processLeaves(order, splitter);
}

template <typename Stats, typename Target>
template <typename Targets>
void UnivariateDiscretizer<Stats, Target>::collectMissing(const Targets& targets, const arma::Mat<Target>& y,
                                                          const arma::Row<float>& sample_weights,
                                                          const arma::Col<unsigned long long>& order,
                                                          unsigned long long finiteCount) {
  // Reset on each training, so that counts from an earlier one do not add up with the new ones.
  nanStats = targets.makeEmptyStats(y);
  nanCount = 0;
  nanWeight = 0.0;
  nanSampleIndices.clear();
  // Positions from finiteCount onwards are the missing values; with none of them the loop does not
  // run and the bin stays empty.
  for (arma::uword j = finiteCount; j < order.n_elem; ++j) {
    const unsigned long long i = order[j];
    const double w = sample_weights.is_empty() ? 1.0 : static_cast<double>(sample_weights(i));
    targets.add(nanStats, y, i, w);
    ++nanCount;
    nanWeight += w;
    nanSampleIndices.push_back(i);
  }
}

template <typename Stats, typename Target>
void UnivariateDiscretizer<Stats, Target>::buildTree(SplitterType& splitter, unsigned long long minSamplesLeaf,
                                                     double minImpurityDecrease, unsigned long long maxDepth,
                                                     unsigned long long maxLeaves) {
  leaves.clear();
  const TreeBuilder<UnivariateSplitCandidate> builder(minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
  UnivariateSplitCandidate root = splitter.makeRoot();
  // The root is entered before growth, so a tree in which no split is accepted still has one leaf
  // over all positions.
  leaves[{root.start, root.end}] = root;
  builder.buildTree(
      root,
      [&splitter](UnivariateSplitCandidate& node, unsigned long long minSamples) {
        return splitter.findBestSplit(node, minSamples);
      },
      [&splitter](UnivariateSplitCandidate& node) { return splitter.makeChildren(node); },
      [this](UnivariateSplitCandidate& parent, std::vector<UnivariateSplitCandidate>& children) {
        // Swapping the parent for its children keeps the ranges a partition of the positions: 0..9
        // split after 3 becomes 0..3 and 4..9.
        leaves.erase({parent.start, parent.end});
        for (const UnivariateSplitCandidate& child : children) leaves[{child.start, child.end}] = child;
      });
  stage = 1;
  // Counts the finite leaves only; the bin of missing values is added later and is not included.
  this->numLeaves_ = leaves.size();
}

template <typename Stats, typename Target>
void UnivariateDiscretizer<Stats, Target>::processLeaves(const arma::Col<unsigned long long>& order,
                                                         SplitterType& splitter) {
  if (stage != 1) throw std::runtime_error(kLeavesBeforeTreeMessage);
  // The splitter may refuse a leaf (a squared-error leaf without weight), so
  // the new bins are built aside: a trained router keeps its earlier bins
  // until the new ones are complete.
  std::vector<std::vector<unsigned long long>> samplesPerBin;
  std::vector<Prediction> predictions;
  std::vector<OutputStats> stats;
  for (const auto& entry : leaves) {
    const UnivariateSplitCandidate& leaf = entry.second;
    // Leaf ranges and subvec are both inclusive at the end. The finite samples lead the order, so
    // a leaf's positions index it directly and yield X columns.
    const auto samples = order.subvec(leaf.start, leaf.end);
    samplesPerBin.emplace_back(samples.begin(), samples.end());
    predictions.push_back(splitter.predict(leaf));
    stats.push_back(splitter.getStats(leaf));
  }
  this->inSampleDiscretizations_ = std::move(samplesPerBin);
  leafPredictions = std::move(predictions);
  this->leafStats = std::move(stats);
  thresholds_.clear();
  this->leafNumSamples_.clear();
  this->leafNodeWeights_.clear();
  // Walks the same map in the same order as the loop above, so index i means the same bin in all
  // the per-bin vectors.
  for (const auto& entry : leaves) {
    const UnivariateSplitCandidate& leaf = entry.second;
    this->leafNumSamples_.push_back(leaf.numSamples);
    this->leafNodeWeights_.push_back(leaf.weight);
    thresholds_.push_back(leaf.upperBound);
  }
  // From here a second processLeaves throws until buildTree has run again.
  stage = 2;
  appendNanRoutingBin();
  this->trainingState = 1;
}

template <typename Stats, typename Target>
void UnivariateDiscretizer<Stats, Target>::appendNanRoutingBin() {
  // thresholds_ and leafPredictions get no entry here, so leafStats ends up one longer than
  // thresholds_, which binOf relies on.
  this->inSampleDiscretizations_.push_back(nanSampleIndices);
  this->leafStats.push_back(nanStats);
  this->leafNumSamples_.push_back(nanCount);
  this->leafNodeWeights_.push_back(nanWeight);
}

template <typename Stats, typename Target>
unsigned long UnivariateDiscretizer<Stats, Target>::binOf(double value) const {
  // The missing bin is the last one. With thresholds 2, 5, +inf there are four bins: NaN goes to
  // bin 3, while 2 goes to bin 0, 2.5 to bin 1 and 7 to bin 2. The final +inf gives every finite
  // value a bin.
  if (!std::isfinite(value)) return this->leafStats.size() - 1;
  // First threshold >= value: a value equal to a threshold belongs to the lower bin.
  return finiteBin(thresholds_.data(), thresholds_.size(), value);
}

template <typename Stats, typename Target>
unsigned long UnivariateDiscretizer<Stats, Target>::routeToBin(const std::vector<float>& featureValues) const {
  this->requireTrained();
  if (featureValues.empty()) throw std::runtime_error(kEmptyFeatureValuesMessage);
  return binOf(featureValues[0]);
}

template <typename Stats, typename Target>
void UnivariateDiscretizer<Stats, Target>::transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const {
  this->requireTrained();
  if (feature >= X.n_rows) throw std::invalid_argument(kTransformFeatureMessage);
  out.set_size(X.n_cols);
  // Armadillo stores matrices column by column, so neighbours in a row lie n_rows entries apart:
  // with 4 rows and feature 2, the values are at offsets 2, 6, 10.
  const float* values = X.memptr() + feature;
  for (arma::uword j = 0; j < X.n_cols; ++j) out[j] = binOf(values[j * X.n_rows]);
}
