/*
 * Turns a sample list into weighted class totals per output, from which both the impurity and the
 * majority classes are derived. Scores and leaf predictions therefore rest on the same counts.
 */
#include "routers/categorical/categorical_classification_splitter.hpp"

#include <stdexcept>

#include "routers/criteria/criterion.hpp"

namespace {

bool isImpurity(LearningCriterion criterion) {
  return criterion == LearningCriterion::Gini || criterion == LearningCriterion::Entropy;
}

}  // namespace

CategoricalClassificationSplitter::CategoricalClassificationSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
    const std::vector<unsigned long long>& featureIndices, const arma::Mat<unsigned long>& y,
    const std::vector<unsigned long>& nClassesPerOutput, LearningCriterion criterion)
    : CategoricalSplitter(X, sampleWeights, featureIndices),
      y(y),
      nClassesPerOutput(nClassesPerOutput),
      nOutputs(y.n_rows),
      criterion(criterion) {
  if (!isImpurity(criterion)) throw std::invalid_argument(kCategoricalSplitterCriterionMessage);
}

// Samples of classes 0, 2 and 2 with weights 1, 1 and 0.5 give {1, 0, 1.5} for an output of three
// classes. An empty list still yields full-length rows of zeros, so callers can rely on the shape.
CategoricalClassificationSplitter::OutputStats CategoricalClassificationSplitter::classCounts(
    const Samples& samples) const {
  OutputStats counts;
  counts.reserve(nOutputs);
  for (unsigned long long o = 0; o < nOutputs; ++o) counts.emplace_back(nClassesPerOutput.at(o), 0.0);
  for (const unsigned long long s : samples) {
    const double w = sampleWeights(s);
    // Checked access: a class number at or above its output's count must not write.
    for (unsigned long long o = 0; o < nOutputs; ++o) counts[o].at(y(o, s)) += w;
  }
  return counts;
}

// An empty or weightless list counts as pure, which keeps zero totals away from the criteria.
double CategoricalClassificationSplitter::score(const Samples& samples) const {
  if (samples.empty() || weightOf(samples) <= 0.0) return 0.0;
  switch (criterion) {
    case LearningCriterion::Entropy:
      return Criterion::entropy(classCounts(samples));
    case LearningCriterion::Gini:
      return Criterion::gini(classCounts(samples));
    // The constructor admits two criteria, but the field is public and can be changed later.
    default:
      throw std::invalid_argument(kCategoricalSplitterCriterionMessage);
  }
}

// Starts from class 0 and moves on a strictly larger weight: {2, 5, 5} gives class 1, and an empty
// list gives class 0 for each output.
CategoricalClassificationSplitter::Prediction CategoricalClassificationSplitter::predict(
    const Samples& samples) const {
  const OutputStats counts = classCounts(samples);
  Prediction classes(counts.size(), 0);
  for (std::size_t o = 0; o < counts.size(); ++o) {
    for (std::size_t c = 1; c < counts[o].size(); ++c) {
      if (counts[o][c] > counts[o][classes[o]]) classes[o] = c;  // first maximum wins
    }
  }
  return classes;
}
