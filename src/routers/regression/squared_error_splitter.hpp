#pragma once

#include <cmath>
#include <vector>

#include <armadillo>

#include "routers/criteria/criterion.hpp"
#include "routers/univariate/splitter.hpp"

inline constexpr const char* kZeroWeightPartitionMessage =
    "Not possible to have a partition of weight 0 for a decision tree";

// The threshold search for float targets under squared error. Stats are per
// output the running moments {Σ w·t, Σ w·t²}, so moving one sample and scoring
// one boundary cost O(outputs); a leaf predicts its weighted mean.
class SquaredErrorSplitter final : public Splitter<std::vector<double>, float> {
 public:
  // `y` holds one target row per output, one column per training position;
  // it is borrowed and must outlive the splitter.
  SquaredErrorSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                       const arma::Mat<float>& y);

  UnivariateSplitCandidate makeRoot() override;
  // Per output the weighted mean of the node's targets; throws
  // std::runtime_error for a node without weight.
  Prediction predict(const UnivariateSplitCandidate& node) override;
  using Splitter::score;
  // The weighted variance summed over outputs; an empty range weighs 0.
  double score(const OutputStats& stats, unsigned long long start, unsigned long long end) const override {
    const double weight = end < start ? 0.0 : weightPrefix[end + 1] - weightPrefix[start];
    return Criterion::squaredError(stats, weight);
  }
  OutputStats makeEmptyStats() override;
  void moveSample(OutputStats& from, OutputStats& to, unsigned long long position) override {
    const double w = sampleWeights(position);
    for (unsigned long long o = 0; o < nOutputs; ++o) {
      const double t = y(o, position);
      const double d = w * t;
      from[o][0] -= d;
      to[o][0] += d;
      from[o][1] = std::fma(-d, t, from[o][1]);
      to[o][1] = std::fma(d, t, to[o][1]);
    }
  }

  const arma::Mat<float>& y;  // [output, training position]
  unsigned long long nOutputs;
};
