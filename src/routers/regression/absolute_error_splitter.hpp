#pragma once

#include <memory>
#include <vector>

#include <armadillo>

#include "routers/regression/wavelet_tree.hpp"
#include "routers/univariate/splitter.hpp"

// The threshold search for float targets under absolute error. The weighted
// median of a range cannot be kept up to date sample by sample, so nothing is
// accumulated: one wavelet tree per output, over the training positions,
// answers the median and the mean absolute deviation of any range in
// O(log σ) (σ distinct targets of the output). Stats are always empty.
class AbsoluteErrorSplitter final : public Splitter<std::vector<double>, float> {
 public:
  // `y` holds one finite target row per output, one column per training
  // position; it is borrowed and must outlive the splitter. Builds the trees.
  AbsoluteErrorSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                        const arma::Mat<float>& y);

  UnivariateSplitCandidate makeRoot() override;
  // Per output the weighted median of the node's targets (the mean of the two
  // middle values when exactly half the weight lies below); 0 for a node
  // without weight.
  Prediction predict(const UnivariateSplitCandidate& node) override;
  using Splitter::score;
  // Σ over outputs of the weighted mean absolute deviation about the weighted
  // median of positions start..end; `stats` is not read.
  double score(const OutputStats& stats, unsigned long long start, unsigned long long end) const override;
  OutputStats& getStats(const UnivariateSplitCandidate&) override { return emptyStats; }
  OutputStats makeEmptyStats() override { return OutputStats(nOutputs); }
  void moveSample(OutputStats&, OutputStats&, unsigned long long) override {}

  const arma::Mat<float>& y;  // [output, training position]
  unsigned long long nOutputs;
  std::vector<std::unique_ptr<WaveletTreeMAE>> medianTrees;  // per output, positions = training positions
  OutputStats emptyStats;  // one empty vector per output
};
