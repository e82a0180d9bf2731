/*
 * Validates class-number targets and hands the shared training routine a factory for the matching
 * splitter. The checks run before that routine because it starts overwriting trained state at
 * once, so arguments rejected here leave an earlier router intact.
 */
#include "routers/categorical/categorical_classification_discretizer.hpp"

#include <algorithm>
#include <stdexcept>

#include "routers/categorical/categorical_classification_splitter.hpp"
#include "routers/univariate/classification_targets.hpp"

CategoricalClassificationDiscretizer::CategoricalClassificationDiscretizer(LearningCriterion criterion)
    : criterion(criterion) {
  if (criterion != LearningCriterion::Gini && criterion != LearningCriterion::Entropy) {
    throw std::invalid_argument(kCategoricalRouterCriterionMessage);
  }
}

void CategoricalClassificationDiscretizer::Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                                                 const arma::Mat<unsigned long>& y,
                                                 const std::vector<unsigned long>& nClassesPerOutput,
                                                 unsigned long minSamplesLeaf, double minImpurityDecrease,
                                                 unsigned long maxDepth, unsigned long maxLeaves,
                                                 const arma::Row<float>& sample_weights) {
  if (y.n_cols != X.n_cols) throw std::invalid_argument(kYColumnsMessage);
  // The count list is matched to the rows of y first, so that the target check below has one class
  // count for each output.
  if (nClassesPerOutput.size() != y.n_rows) throw std::invalid_argument(kClassCountLengthMessage);
  if (std::any_of(nClassesPerOutput.begin(), nClassesPerOutput.end(),
                  [](unsigned long classes) { return classes < 2; })) {
    throw std::invalid_argument(kClassCountMessage);
  }
  checkFeatureRows(X, features);
  ClassificationTargets(nClassesPerOutput).check(y);

  fit(
      X, features, sample_weights,
      [&](const arma::Row<float>& weights) {
        // The factory is called after fit has stored the new feature rows, so the member
        // featureIndices read here already holds this call's rows, not those of an earlier
        // training.
        return CategoricalClassificationSplitter(X, weights, featureIndices, y, nClassesPerOutput, criterion);
      },
      minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves);
}
