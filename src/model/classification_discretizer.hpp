#pragma once

#include "model/inner_discretizer.hpp"

// A router trained on class labels.
class ClassificationDiscretizer : public virtual Router {
 public:
  ~ClassificationDiscretizer() override = default;

  // `y` holds one class number per output (row) and sample (column);
  // class numbers of output k are below nClassesPerOutput[k]. An empty
  // `sample_weights` means weight 1 for every sample.
  virtual void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                     const arma::Mat<unsigned long>& y, const std::vector<unsigned long>& nClassesPerOutput,
                     unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth,
                     unsigned long maxLeaves, const arma::Row<float>& sample_weights) = 0;
};
