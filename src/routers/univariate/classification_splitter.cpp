/*
 * Keeps class weights per output for a threshold search and turns them into majority-class
 * predictions. Construction borrows the labels and fixes the class counts that size every
 * histogram. makeRoot then sums the whole training set into one set of histograms and stores it in
 * rangeStats, and predict picks the heaviest class from the statistics of a given node.
 */
#include "routers/univariate/classification_splitter.hpp"

#include <limits>

#include "routers/univariate/classification_targets.hpp"

ClassificationSplitter::ClassificationSplitter(const arma::Row<float>& featureValues,
                                               const arma::Row<float>& sampleWeights,
                                               const arma::Mat<unsigned long>& y,
                                               const std::vector<unsigned long>& nClassesPerOutput)
    : ClassificationSplitter(featureValues, sampleWeights, y, nClassesPerOutput, CheckedLabels{}) {
  ClassificationTargets(this->nClassesPerOutput).check(y);
}

// Does not look at the labels, so the caller must have checked them: they later index the
// histograms directly.
ClassificationSplitter::ClassificationSplitter(const arma::Row<float>& featureValues,
                                               const arma::Row<float>& sampleWeights,
                                               const arma::Mat<unsigned long>& y,
                                               const std::vector<unsigned long>& nClassesPerOutput, CheckedLabels)
    : Splitter(featureValues, sampleWeights, y.n_rows),
      y(y),
      nClassesPerOutput(nClassesPerOutput),
      nOutputs(nClassesPerOutput.size()) {}

ClassificationSplitter::OutputStats ClassificationSplitter::makeEmptyStats() {
  return ClassificationTargets(nClassesPerOutput).makeEmptyStats(y);
}

UnivariateSplitCandidate ClassificationSplitter::makeRoot() {
  const ClassificationTargets targets(nClassesPerOutput);
  OutputStats stats = makeEmptyStats();
  const unsigned long long n = y.n_cols;
  // The weight count is tested because this loop reads without bounds checks; a shorter weight row
  // takes the other branch, with its checked access.
  if (y.n_rows == 1 && sampleWeights.n_elem >= n) {
    // One output: the same sums, without a histogram per output to pick.
    std::vector<double>& classWeights = stats[0];
    for (unsigned long long i = 0; i < n; ++i) classWeights[y.at(0, i)] += sampleWeights[i];
  } else {
    for (unsigned long long i = 0; i < n; ++i) targets.add(stats, y, i, sampleWeights(i));
  }

  UnivariateSplitCandidate root = rootOver(n, stats);
  // Moving empties stats, so this comes after rootOver has used them. The indices are the first
  // and last position of the full range.
  rangeStats[0][n - 1] = std::move(stats);
  return root;
}

ClassificationSplitter::Prediction ClassificationSplitter::predict(const UnivariateSplitCandidate& node) {
  const OutputStats& stats = getStats(node);
  Prediction classes(stats.size(), 0);
  for (std::size_t k = 0; k < stats.size(); ++k) {
    for (std::size_t c = 1; c < stats[k].size(); ++c) {
      // Weights 2, 5, 5 give class 1, and a histogram of zeros gives class 0.
      if (stats[k][c] > stats[k][classes[k]]) classes[k] = c;  // first maximum wins
    }
  }
  return classes;
}
