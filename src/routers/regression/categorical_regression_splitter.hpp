#pragma once

#include <vector>

#include <armadillo>

#include "model/learning_criterion.hpp"
#include "routers/categorical/categorical_splitter.hpp"

inline constexpr const char* kCategoricalRegressionSplitterCriterionMessage =
    "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";
inline constexpr const char* kNonFiniteTargetsMessage = "targets must be finite";

// The float-target side of the categorical split search.
//   SquaredError:  statistics per output (sum w*y, sum w*y^2); score the
//                  weighted variance; a leaf predicts the weighted mean.
//   AbsoluteError: statistics per output an empty vector (nothing can be
//                  kept incrementally); score the weighted mean absolute
//                  deviation about the weighted median; a leaf predicts the
//                  weighted median.
// Scores are summed over outputs; a weightless sample list scores and predicts 0.
class CategoricalRegressionSplitter : public CategoricalSplitter<std::vector<double>, float> {
 public:
  // Throws std::invalid_argument unless `criterion` is SquaredError or
  // AbsoluteError, then unless every target is finite (a NaN would break the
  // ordering the median relies on). `y` holds one row per output and one
  // column per sample; it is borrowed.
  CategoricalRegressionSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                                const std::vector<unsigned long long>& featureIndices, const arma::Mat<float>& y,
                                unsigned long long nOutputs, LearningCriterion criterion);

  Prediction predict(const Samples& samples) const override;
  double score(const Samples& samples) const override;
  OutputStats statsForSamples(const Samples& samples) const override;

  // The samples' weights, in list order.
  std::vector<float> wsForSamples(const Samples& samples) const;
  // The samples' targets in `output`, in list order.
  std::vector<float> ysForSamples(unsigned long long output, const Samples& samples) const;

  const arma::Mat<float>& y;
  unsigned long long nOutputs;
  LearningCriterion criterion;
};
