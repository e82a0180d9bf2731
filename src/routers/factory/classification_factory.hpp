#pragma once

#include <memory>
#include <vector>

#include <armadillo>

#include "model/classification_discretizer.hpp"
#include "model/feature_info.hpp"
#include "model/learning_criterion.hpp"

inline constexpr const char* kUnsupportedKindMessage = "makeClassificationDiscretizer: unsupported DiscretizerInputKind";
inline constexpr const char* kNumericCriterionMessage =
    "makeClassificationDiscretizer: numeric input requires Entropy or Gini";

// A new, untrained classification router for the criterion and input kind.
// The kind is examined first: a categorical router refuses every criterion
// but Gini and Entropy itself. Throws std::invalid_argument.
std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         DiscretizerInputKind kind);
// As above; every kind other than Categorical is read as Numeric.
std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         const FeatureInfo& feature);

// Trains `router` on the rows `feature.columns` of X. The router's kind is not
// checked against `feature.kind`; Train's own failures pass through.
void trainClassificationDiscretizer(ClassificationDiscretizer& router, const FeatureInfo& feature,
                                    const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
                                    const std::vector<unsigned long>& nClassesPerOutput,
                                    unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth,
                                    unsigned long maxLeaves, const arma::Row<float>& sample_weights);
