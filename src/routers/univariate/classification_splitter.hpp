#pragma once

#include <vector>

#include <armadillo>

#include "routers/univariate/splitter.hpp"

// The class-target side of the threshold search: stats are per output the
// summed weight of each class; a leaf predicts its majority class per output.
// The impurity is left to the concrete splitter.
class ClassificationSplitter : public Splitter<std::vector<double>, unsigned long> {
 public:
  // `y` holds the class per output (row) and training position (column). Throws
  // std::invalid_argument unless y has one row per class count and every class
  // number is below its output's count.
  ClassificationSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                         const arma::Mat<unsigned long>& y, const std::vector<unsigned long>& nClassesPerOutput);

  UnivariateSplitCandidate makeRoot() override;
  // Per output the class of largest weight, the smallest class number on ties.
  Prediction predict(const UnivariateSplitCandidate& node) override;
  OutputStats makeEmptyStats() override;
  void moveSample(OutputStats& from, OutputStats& to, unsigned long long position) override {
    const double w = sampleWeights(position);
    for (unsigned long long k = 0; k < nOutputs; ++k) {
      const unsigned long c = y(k, position);
      to[k][c] += w;
      from[k][c] -= w;
    }
  }

  const arma::Mat<unsigned long>& y;
  std::vector<unsigned long> nClassesPerOutput;
  unsigned long long nOutputs;
};
