/*
 * Chooses the concrete classification router for an input kind and criterion, and forwards
 * training to it. The overload taking a feature derives the kind and delegates to the other, where
 * the choice is made. Creation and training are separate steps: the caller owns the new router and
 * passes it to trainClassificationDiscretizer.
 */
#include "routers/factory/classification_factory.hpp"

#include <stdexcept>

#include "routers/categorical/categorical_classification_discretizer.hpp"
#include "routers/univariate/univariate_classification_discretizer.hpp"

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         DiscretizerInputKind kind) {
  if (kind == DiscretizerInputKind::Categorical) {
    // The categorical router receives its criterion as a run-time value, so one class serves every
    // criterion it accepts.
    return std::make_unique<CategoricalClassificationDiscretizer>(criterion);
  }
  if (kind != DiscretizerInputKind::Numeric) throw std::invalid_argument(kUnsupportedKindMessage);
  // For numeric input the criterion selects a splitter type at compile time, so each supported
  // criterion needs a case of its own; the rest throw.
  switch (criterion) {
    case LearningCriterion::Gini:
      return std::make_unique<UnivariateClassificationDiscretizer<GiniSplitter>>();
    case LearningCriterion::Entropy:
      return std::make_unique<UnivariateClassificationDiscretizer<EntropySplitter>>();
    default:
      throw std::invalid_argument(kNumericCriterionMessage);
  }
}

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         const FeatureInfo& feature) {
  return makeClassificationDiscretizer(criterion, routerKindOf(feature));
}

void trainClassificationDiscretizer(ClassificationDiscretizer& router, const FeatureInfo& feature,
                                    const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
                                    const std::vector<unsigned long>& nClassesPerOutput,
                                    unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth,
                                    unsigned long maxLeaves, const arma::Row<float>& sample_weights) {
  // Train takes its rows by writable reference; the caller's feature stays as it is.
  arma::Col<unsigned long long> columns = feature.columns;
  // maxDepth and maxLeaves share a type and stand side by side, so swapping them would still
  // compile.
  router.Train(X, columns, y, nClassesPerOutput, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves,
               sample_weights);
}
