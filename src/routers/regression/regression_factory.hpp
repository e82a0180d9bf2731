#pragma once

#include <memory>

#include <armadillo>

#include "model/feature_info.hpp"
#include "model/learning_criterion.hpp"
#include "model/regression_discretizer.hpp"

inline constexpr const char* kRegressionUnsupportedKindMessage =
    "makeRegressionDiscretizer: unsupported DiscretizerInputKind";
inline constexpr const char* kRegressionNumericCriterionMessage =
    "makeRegressionDiscretizer: numeric input requires SquaredError or AbsoluteError";

// A new, untrained regression router for the criterion and input kind. The
// kind is examined first: a categorical router refuses every criterion but
// SquaredError and AbsoluteError itself. Throws std::invalid_argument.
std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 DiscretizerInputKind kind);
// As above; every kind other than Categorical is read as Numeric.
std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 const FeatureInfo& feature);

// Trains `router` on the rows `feature.columns` of X. The router's kind is not
// checked against `feature.kind`; Train's own failures pass through.
void trainRegressionDiscretizer(RegressionDiscretizer& router, const FeatureInfo& feature, const arma::Mat<float>& X,
                                const arma::Mat<float>& y, unsigned long minSamplesLeaf, double minImpurityDecrease,
                                unsigned long maxDepth, unsigned long maxLeaves,
                                const arma::Row<float>& sample_weights);
