#pragma once

#include <vector>

#include <armadillo>

#include "model/learning_criterion.hpp"
#include "model/regression_discretizer.hpp"
#include "routers/categorical/categorical_discretizer.hpp"

inline constexpr const char* kCategoricalRegressionRouterCriterionMessage =
    "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError";

// The categorical router for float targets: the same peeling chain, bins and
// routing as the class-target router; each leaf predicts one float per output.
class CategoricalRegressionDiscretizer : public CategoricalDiscretizer<std::vector<double>, float>,
                                         public RegressionDiscretizer {
 public:
  // Throws std::invalid_argument unless `criterion` is SquaredError or AbsoluteError.
  explicit CategoricalRegressionDiscretizer(LearningCriterion criterion);

  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    CategoricalDiscretizer::transform(X, out);
  }
  unsigned long routeToBin(const std::vector<float>& featureValues) const override {
    return CategoricalDiscretizer::routeToBin(featureValues);
  }
  ~CategoricalRegressionDiscretizer() override = default;

  // `features` are the indicator rows. Checks, in order: y columns, feature
  // rows; then (after `featureIndices` is replaced) the weights, the
  // criterion and the finiteness of every target. Growth resets every
  // earlier output.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<float>& y,
             unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth,
             unsigned long maxLeaves, const arma::Row<float>& sample_weights) override;

  LearningCriterion criterion;  // SquaredError or AbsoluteError
};
