#pragma once

#include "model/inner_discretizer.hpp"

// A router trained on float targets.
class RegressionDiscretizer : public virtual Router {
 public:
  ~RegressionDiscretizer() override = default;

  // `y` holds one target row per output. An empty `sample_weights` means
  // weight 1 for every sample.
  virtual void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                     const arma::Mat<float>& y, unsigned long minSamplesLeaf, double minImpurityDecrease,
                     unsigned long maxDepth, unsigned long maxLeaves, const arma::Row<float>& sample_weights) = 0;
};
