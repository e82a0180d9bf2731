#pragma once

#include <vector>

#include <armadillo>

#include "model/classification_discretizer.hpp"
#include "model/learning_criterion.hpp"
#include "routers/categorical/categorical_discretizer.hpp"

inline constexpr const char* kCategoricalRouterCriterionMessage =
    "CategoricalClassificationDiscretizer requires Gini or Entropy";
inline constexpr const char* kClassCountMessage = "numClasses must be >= 2";

// The categorical router for class-number targets. Class numbers of output k
// must be below nClassesPerOutput[k]; Train rejects others before it changes
// anything.
class CategoricalClassificationDiscretizer : public CategoricalDiscretizer<std::vector<double>, unsigned long>,
                                             public ClassificationDiscretizer {
 public:
  // Throws std::invalid_argument unless `criterion` is Gini or Entropy.
  explicit CategoricalClassificationDiscretizer(LearningCriterion criterion);

  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    CategoricalDiscretizer::transform(X, out);
  }
  unsigned long routeToBin(const std::vector<float>& featureValues) const override {
    return CategoricalDiscretizer::routeToBin(featureValues);
  }
  ~CategoricalClassificationDiscretizer() override = default;

  // `features` are the indicator rows. Checks, in order: y columns, class
  // count list length, class counts >= 2, feature rows, class numbers; then
  // the weights (after `featureIndices` is replaced). Growth resets every
  // earlier output.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<unsigned long>& y,
             const std::vector<unsigned long>& nClassesPerOutput, unsigned long minSamplesLeaf,
             double minImpurityDecrease, unsigned long maxDepth, unsigned long maxLeaves,
             const arma::Row<float>& sample_weights) override;

  LearningCriterion criterion;  // Gini or Entropy
};
