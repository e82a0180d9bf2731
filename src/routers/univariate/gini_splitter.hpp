/*
 * Runs the inherited scan with its own type, so that scoring binds at compile time, and rates each
 * side by its class statistics alone; the position range is not used.
 */
#pragma once

#include "routers/criteria/criterion.hpp"
#include "routers/univariate/classification_splitter.hpp"

// Scores class statistics by their Gini impurity, summed over outputs.
class GiniSplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;
  using ClassificationSplitter::score;

  bool findBestSplit(UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf) override {
    return scanSplits(*this, node, minSamplesLeaf);
  }

  double score(const OutputStats& stats, unsigned long long, unsigned long long) const override {
    return Criterion::gini(stats);
  }
};
