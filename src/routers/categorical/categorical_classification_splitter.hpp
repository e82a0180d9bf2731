#pragma once

#include <vector>

#include <armadillo>

#include "model/learning_criterion.hpp"
#include "routers/categorical/categorical_splitter.hpp"

inline constexpr const char* kCategoricalSplitterCriterionMessage =
    "CategoricalClassificationSplitter requires Gini or Entropy";

// The class-target side of the categorical split search: the statistics of a
// sample list are per output the summed weight of each class, scored by the
// Gini impurity or the entropy; a leaf predicts its majority class per output.
class CategoricalClassificationSplitter : public CategoricalSplitter<std::vector<double>, unsigned long> {
 public:
  // Throws std::invalid_argument unless `criterion` is Gini or Entropy. `y`
  // holds the class per output (row) and sample (column); it is borrowed.
  CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                                    const std::vector<unsigned long long>& featureIndices,
                                    const arma::Mat<unsigned long>& y,
                                    const std::vector<unsigned long>& nClassesPerOutput, LearningCriterion criterion);

  // Per output the class of largest weight; the first maximum wins.
  Prediction predict(const Samples& samples) const override;
  double score(const Samples& samples) const override;
  OutputStats statsForSamples(const Samples& samples) const override { return classCounts(samples); }

  // [output][class] -> summed weight of the samples of that class.
  OutputStats classCounts(const Samples& samples) const;

  const arma::Mat<unsigned long>& y;
  std::vector<unsigned long> nClassesPerOutput;
  unsigned long long nOutputs;
  LearningCriterion criterion;
};
