/*
 * Chooses a regression router from an input kind and a criterion, and trains a router on the rows
 * a feature names. A FeatureInfo is first reduced to a kind and then takes the same path as a kind
 * passed directly, so both forms apply the same rules.
 */
#include "routers/regression/regression_factory.hpp"

#include <stdexcept>

#include "routers/regression/absolute_error_splitter.hpp"
#include "routers/regression/categorical_regression_discretizer.hpp"
#include "routers/regression/squared_error_splitter.hpp"
#include "routers/regression/univariate_regression_discretizer.hpp"

std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 DiscretizerInputKind kind) {
  // Returns before the switch, so an unsuitable criterion fails in the router's constructor with
  // that class's message, not with the numeric one below.
  if (kind == DiscretizerInputKind::Categorical) {
    return std::make_unique<CategoricalRegressionDiscretizer>(criterion);
  }
  if (kind != DiscretizerInputKind::Numeric) throw std::invalid_argument(kRegressionUnsupportedKindMessage);
  switch (criterion) {
    case LearningCriterion::SquaredError:
      // The splitter type is a template argument, so the loss of a numeric router is fixed here
      // and the constructor needs no criterion.
      return std::make_unique<UnivariateRegressionDiscretizer<SquaredErrorSplitter>>();
    case LearningCriterion::AbsoluteError:
      return std::make_unique<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>();
    default:
      throw std::invalid_argument(kRegressionNumericCriterionMessage);
  }
}

std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 const FeatureInfo& feature) {
  return makeRegressionDiscretizer(criterion, routerKindOf(feature));
}

void trainRegressionDiscretizer(RegressionDiscretizer& router, const FeatureInfo& feature, const arma::Mat<float>& X,
                                const arma::Mat<float>& y, unsigned long minSamplesLeaf, double minImpurityDecrease,
                                unsigned long maxDepth, unsigned long maxLeaves,
                                const arma::Row<float>& sample_weights) {
  // Train takes its rows by writable reference; the caller's feature stays as it is.
  arma::Col<unsigned long long> columns = feature.columns;
  // Results stay in `router`; whatever Train writes to `columns` is dropped on return.
  router.Train(X, columns, y, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves, sample_weights);
}
