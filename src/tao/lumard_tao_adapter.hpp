#pragma once

#include "tao/tao_adapter.hpp"

namespace tao {

// What every adapter over a LumardTree shares: the tree view, the data and
// routing a sample down to a leaf. Holds references only; the tree, X and the
// weights must outlive it.
class LumardTaoAdapter : public TaoAdapter {
 public:
  LumardTaoAdapter(LumardTree& tree, const arma::Mat<float>& X, const arma::Row<float>& sampleWeights)
      : tree_(tree), X_(X), sampleWeights_(sampleWeights) {}

  std::vector<ShapeFunctionNode>& nodes() override { return tree_.nodes; }
  std::vector<std::vector<unsigned long>>& childIndices() override { return tree_.childIndices; }
  unsigned long rootIndex() const override { return tree_.rootIndex; }
  const arma::Mat<float>& X() const override { return X_; }
  unsigned long numFeatures() const override { return X_.n_rows; }
  const arma::Row<float>& sampleWeights() const override { return sampleWeights_; }
  LearningCriterion criterion() const override { return tree_.criterion(); }
  const InnerParams& innerParams() const override { return tree_.innerParams; }

  // Index of the first largest entry; 0 for an empty vector. NaN entries
  // never become the best, and a NaN first entry is never replaced.
  static unsigned long argMax(const std::vector<double>& values);

  // The leaf that `sample` reaches when routing starts at `start`.
  unsigned long walkToLeaf(unsigned long start, unsigned long long sample) const;

 private:
  LumardTree& tree_;
  const arma::Mat<float>& X_;
  const arma::Row<float>& sampleWeights_;
};

}  // namespace tao
