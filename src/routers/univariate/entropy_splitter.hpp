/*
 * Rates each side of a threshold from its class statistics alone, ignoring the position range, and
 * runs the inherited scan with its own type so that its hooks bind at compile time.
 */
#pragma once

#include "routers/criteria/criterion.hpp"
#include "routers/univariate/classification_splitter.hpp"

// Scores class statistics by their entropy in bits, summed over outputs.
class EntropySplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;
  using ClassificationSplitter::score;

  bool findBestSplit(UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf) override {
    return scanSplits(*this, node, minSamplesLeaf);
  }

  double score(const OutputStats& stats, unsigned long long, unsigned long long) const override {
    return Criterion::entropy(stats);
  }
};
