/*
 * Answers absolute-error questions about a range of training positions from one wavelet tree per
 * output, so no running statistics are kept. The constructor builds the trees, after which score
 * asks them for deviations and predict for medians. The statistics passed to the base class hold
 * one empty vector per output.
 */
#include "routers/regression/absolute_error_splitter.hpp"

#include <cstdint>
#include <limits>

namespace {

// The trees refuse more positions than 32 bits hold, so every training
// position fits.
std::int32_t treePosition(unsigned long long position) { return static_cast<std::int32_t>(position); }

}  // namespace

AbsoluteErrorSplitter::AbsoluteErrorSplitter(const arma::Row<float>& featureValues,
                                             const arma::Row<float>& sampleWeights, const arma::Mat<float>& y)
    : Splitter(featureValues, sampleWeights, y.n_rows), y(y), nOutputs(y.n_rows), emptyStats(y.n_rows) {
  medianTrees.reserve(nOutputs);
  for (arma::uword o = 0; o < nOutputs; ++o) {
    // The `this->` selects the inherited weights; the bare name would mean the constructor
    // parameter that hides them.
    medianTrees.push_back(std::make_unique<WaveletTreeMAE>(y.row(o), this->sampleWeights));
  }
}

double AbsoluteErrorSplitter::score(const OutputStats&, unsigned long long start, unsigned long long end) const {
  double total = 0.0;
  for (const auto& tree : medianTrees) {
    // Deviations of the outputs are added, not averaged, so outputs with larger targets count for
    // more.
    total += tree->quantileStatsForMedian(treePosition(start), treePosition(end)).mae;
  }
  return total;
}

UnivariateSplitCandidate AbsoluteErrorSplitter::makeRoot() {
  return rootOver(y.n_cols, emptyStats);
}

AbsoluteErrorSplitter::Prediction AbsoluteErrorSplitter::predict(const UnivariateSplitCandidate& node) {
  Prediction medians(nOutputs);
  for (unsigned long long o = 0; o < nOutputs; ++o) {
    medians[o] = static_cast<float>(
        medianTrees[o]->quantileStatsForMedian(treePosition(node.start), treePosition(node.end)).median);
  }
  return medians;
}
