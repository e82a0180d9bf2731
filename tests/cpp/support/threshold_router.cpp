/*
 * Marks itself trained on construction and finds bins by scanning fixed thresholds in order. Batch
 * and single-value routing share that scan, so they treat bin edges alike.
 */
#include "support/threshold_router.hpp"

#include <cmath>

ThresholdRouter::ThresholdRouter(std::vector<double> thresholds) : thresholds_(std::move(thresholds)) {
  trainingState = 1;
  numLeaves_ = thresholds_.size() + 1;
  // Thresholds {0.5} give two finite bins, 0 and 1; the non-finite bin is then index 2, so the
  // vectors need 3 entries.
  const unsigned long bins = numLeaves_ + 1;
  inSampleDiscretizations_.resize(bins);
  leafNumSamples_.resize(bins);
  leafNodeWeights_.resize(bins);
  leafStats.resize(bins);
}

unsigned long ThresholdRouter::binOf(float value) const {
  if (!std::isfinite(value)) return numLeaves_;
  unsigned long bin = 0;
  while (bin < thresholds_.size() && value > thresholds_[bin]) ++bin;
  return bin;
}

void ThresholdRouter::transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const {
  requireTrained();
  out.set_size(X.n_cols);
  for (arma::uword j = 0; j < X.n_cols; ++j) out(j) = binOf(X(feature, j));
}

unsigned long ThresholdRouter::routeToBin(const std::vector<float>& featureValues) const {
  requireTrained();
  return binOf(featureValues.at(0));
}
