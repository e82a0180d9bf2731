#pragma once

#include <type_traits>
#include <vector>

#include "model/regression_discretizer.hpp"
#include "routers/regression/absolute_error_splitter.hpp"
#include "routers/regression/regression_targets.hpp"
#include "routers/regression/squared_error_splitter.hpp"
#include "routers/univariate/univariate_discretizer.hpp"

// The univariate router for float targets; `SplitterT` (SquaredErrorSplitter
// or AbsoluteErrorSplitter) fixes the error. Targets must be finite; Train
// rejects others before counting anything. Every bin's leafStats entry holds
// per output the moments {Σ w·t, Σ w·t²} under squared error; under absolute
// error the finite bins hold empty vectors and only the missing-value bin
// holds moments.
template <typename SplitterT>
class UnivariateRegressionDiscretizer : public UnivariateDiscretizer<std::vector<double>, float>,
                                        public RegressionDiscretizer {
  static_assert(std::is_base_of_v<Splitter<std::vector<double>, float>, SplitterT>,
                "a float-target splitter is required");

 public:
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    UnivariateDiscretizer::transform(X, out);
  }
  unsigned long routeToBin(const std::vector<float>& featureValues) const override {
    return UnivariateDiscretizer::routeToBin(featureValues);
  }

  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<float>& y,
             unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth,
             unsigned long maxLeaves, const arma::Row<float>& sample_weights) override {
    trainOnFeature<SplitterT>(RegressionTargets(), X, features, y, minSamplesLeaf, minImpurityDecrease, maxDepth,
                              maxLeaves, sample_weights);
  }
};
