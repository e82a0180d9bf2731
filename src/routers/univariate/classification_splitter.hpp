#pragma once

#include <array>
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
  // The same for labels taken from ones that have passed that check.
  struct CheckedLabels {};
  ClassificationSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                         const arma::Mat<unsigned long>& y, const std::vector<unsigned long>& nClassesPerOutput,
                         CheckedLabels);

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

 protected:
  // findBestSplit of the final splitter `Self`, whose static
  // outputImpurity(classWeights, numClasses) scores one output's class
  // weights. One output of two classes, the reduced problem of every node with
  // two children, is searched with two running weights a side rather than
  // with histograms; the split, its impurities and its statistics come out
  // the same, bit for bit.
  template <typename Self>
  static bool scanClassSplits(Self& self, UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf);
};

template <typename Self>
bool ClassificationSplitter::scanClassSplits(Self& self, UnivariateSplitCandidate& node,
                                             unsigned long long minSamplesLeaf) {
  const bool twoClasses = self.nOutputs == 1 && self.nClassesPerOutput[0] == 2 && self.y.n_rows == 1 &&
                          self.y.n_cols == self.sampleWeights.n_elem;
  if (!twoClasses) return scanSplits(self, node, minSamplesLeaf);
  using Weights = std::array<double, 2>;
  struct TwoClasses {
    const unsigned long* classes;  // every one below 2, as the constructor checked
    const float* weights;
    Weights left;
    Weights right;
    Weights bestLeft;
    Weights bestRight;

    void moveToLeft(unsigned long long position) {
      const double w = weights[position];
      const unsigned long c = classes[position];
      left[c] += w;
      right[c] -= w;
    }
    double leftImpurity(unsigned long long, unsigned long long) const { return Self::outputImpurity(left.data(), 2); }
    double rightImpurity(unsigned long long, unsigned long long) const {
      return Self::outputImpurity(right.data(), 2);
    }
    void keepAsBest() {
      bestLeft = left;
      bestRight = right;
    }
    std::array<OutputStats, 2> best() const {
      return {OutputStats{{bestLeft[0], bestLeft[1]}}, OutputStats{{bestRight[0], bestRight[1]}}};
    }
  };
  const OutputStats& stats = self.getStats(node);
  TwoClasses running{self.y.memptr(), self.sampleWeights.memptr(), {0.0, 0.0}, {stats.at(0).at(0), stats[0].at(1)},
                     {}, {}};
  return self.scanWith(running, node, minSamplesLeaf);
}
