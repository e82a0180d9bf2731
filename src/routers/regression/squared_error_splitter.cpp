/*
 * Searches thresholds under squared error using two moments per output. makeRoot sums them over
 * all positions and stores them in rangeStats; predict then turns a node's moments into weighted
 * means.
 */
#include "routers/regression/squared_error_splitter.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "routers/regression/regression_targets.hpp"

SquaredErrorSplitter::SquaredErrorSplitter(const arma::Row<float>& featureValues,
                                           const arma::Row<float>& sampleWeights, const arma::Mat<float>& y)
    : Splitter(featureValues, sampleWeights, y.n_rows), y(y), nOutputs(y.n_rows) {}

SquaredErrorSplitter::OutputStats SquaredErrorSplitter::makeEmptyStats() {
  return RegressionTargets().makeEmptyStats(y);
}

UnivariateSplitCandidate SquaredErrorSplitter::makeRoot() {
  const RegressionTargets targets;
  OutputStats stats = makeEmptyStats();
  const unsigned long long n = y.n_cols;
  for (unsigned long long i = 0; i < n; ++i) targets.add(stats, y, i, sampleWeights(i));

  UnivariateSplitCandidate root = rootOver(n, stats);
  // The root spans positions 0 to n - 1, both included, so 5 samples use slot [0][4]. The move
  // comes last because rootOver still needs the filled statistics.
  rangeStats[0][n - 1] = std::move(stats);
  return root;
}

SquaredErrorSplitter::Prediction SquaredErrorSplitter::predict(const UnivariateSplitCandidate& node) {
  // Guards the division below, which has no meaningful mean for a weightless node.
  if (node.weight <= 0.0) throw std::runtime_error(kZeroWeightPartitionMessage);
  const OutputStats& stats = getStats(node);
  Prediction means(stats.size());
  for (std::size_t o = 0; o < stats.size(); ++o) means[o] = static_cast<float>(stats[o][0] / node.weight);
  return means;
}
