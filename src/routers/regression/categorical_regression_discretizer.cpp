/*
 * Plugs float targets into the categorical router by handing its shared fit routine a factory for
 * regression splitters.
 */
#include "routers/regression/categorical_regression_discretizer.hpp"

#include <stdexcept>

#include "routers/regression/categorical_regression_splitter.hpp"

CategoricalRegressionDiscretizer::CategoricalRegressionDiscretizer(LearningCriterion criterion)
    : criterion(criterion) {
  if (criterion != LearningCriterion::SquaredError && criterion != LearningCriterion::AbsoluteError) {
    throw std::invalid_argument(kCategoricalRegressionRouterCriterionMessage);
  }
}

void CategoricalRegressionDiscretizer::Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                                             const arma::Mat<float>& y, unsigned long minSamplesLeaf,
                                             double minImpurityDecrease, unsigned long maxDepth,
                                             unsigned long maxLeaves, const arma::Row<float>& sample_weights) {
  // Runs before fit, so a mismatch throws while the previous `featureIndices` is still in place.
  if (y.n_cols != X.n_cols) throw std::invalid_argument(kYColumnsMessage);
  checkFeatureRows(X, features);
  fit(
      X, features, sample_weights,
      [&](const arma::Row<float>& weights) {
        // `featureIndices` is read when fit calls this lambda, not when the lambda is created, so
        // the splitter gets the rows of the current run.
        return CategoricalRegressionSplitter(X, weights, featureIndices, y, y.n_rows, criterion);
      },
      minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
}
