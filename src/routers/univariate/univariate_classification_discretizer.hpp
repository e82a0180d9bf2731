/*
 * Binds the shared univariate training to class-number targets. Train wraps the class counts in a
 * targets policy and passes it, with the splitter type, to trainOnFeature, which checks, sorts,
 * grows the tree and builds the bins; routing goes straight to the shared code.
 */
#pragma once

#include <type_traits>
#include <vector>

#include "model/classification_discretizer.hpp"
#include "routers/univariate/classification_targets.hpp"
#include "routers/univariate/entropy_splitter.hpp"
#include "routers/univariate/gini_splitter.hpp"
#include "routers/univariate/univariate_discretizer.hpp"

// The univariate router for class-number targets; `SplitterT` (GiniSplitter or
// EntropySplitter) fixes the impurity. Class numbers of output k must be below
// nClassesPerOutput[k]; Train rejects others before counting anything.
template <typename SplitterT>
class UnivariateClassificationDiscretizer : public UnivariateDiscretizer<std::vector<double>, unsigned long>,
                                            public ClassificationDiscretizer {
  static_assert(std::is_base_of_v<ClassificationSplitter, SplitterT>, "a class-target splitter is required");

 public:
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    // The qualified name picks the shared implementation; an unqualified call would find this
    // override again and recurse.
    UnivariateDiscretizer::transform(X, out);
  }
  unsigned long routeToBin(const std::vector<float>& featureValues) const override {
    return UnivariateDiscretizer::routeToBin(featureValues);
  }

  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<unsigned long>& y,
             const std::vector<unsigned long>& nClassesPerOutput, unsigned long minSamplesLeaf,
             double minImpurityDecrease, unsigned long maxDepth, unsigned long maxLeaves,
             const arma::Row<float>& sample_weights) override {
    // The policy is a temporary that lives until trainOnFeature returns, which covers the splitter
    // made from it. Empty sample_weights give each sample the weight 1.
    trainOnFeature<SplitterT>(ClassificationTargets(nClassesPerOutput), X, features, y, minSamplesLeaf,
                              minImpurityDecrease, maxDepth, maxLeaves, sample_weights);
  }
};
