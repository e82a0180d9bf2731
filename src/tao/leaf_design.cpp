#include "tao/leaf_design.hpp"

#include <cmath>
#include <numeric>
#include <utility>

namespace tao {

namespace {

std::vector<unsigned long long> everyRow(arma::uword rows) {
  std::vector<unsigned long long> all(rows);
  std::iota(all.begin(), all.end(), 0ULL);
  return all;
}

}  // namespace

WeightShares weightSharesOf(const arma::Row<float>& weights, const std::vector<unsigned long long>& samples) {
  WeightShares result;
  for (const unsigned long long s : samples) result.total += weights(s);
  if (!(result.total > 0.0)) return result;
  result.shares.reserve(samples.size());
  for (const unsigned long long s : samples) result.shares.push_back(weights(s) / result.total);
  return result;
}

LeafDesign::LeafDesign(const arma::Mat<float>& X, const std::vector<unsigned long long>& samples,
                       std::vector<double> weights)
    : X_(X),
      samples_(samples),
      weights_(std::move(weights)),
      standardisation_(oblique::standardisationOf(
          samples.size(), [&X, &samples](std::size_t i) { return X.colptr(samples[i]); }, weights_,
          everyRow(X.n_rows))),
      gram_(standardisation_.rows.size()) {
  for (const double spread : standardisation_.spreads) inverseSpreads_.push_back(1.0 / spread);
}

void LeafDesign::standardisedValues(std::size_t i, double* values) const {
  const float* column = X_.colptr(samples_[i]);
  for (std::size_t j = 0; j < columns(); ++j) {
    const double x = column[standardisation_.rows[j]];
    values[j] = std::isfinite(x) ? (x - standardisation_.means[j]) * inverseSpreads_[j] : 0.0;
  }
}

const std::vector<double>& LeafDesign::gramColumn(std::size_t k) {
  std::vector<double>& gram = gram_.at(k);
  if (!gram.empty()) return gram;
  gram.assign(columns(), 0.0);
  std::vector<double> z(columns());
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    if (!(weights_[i] > 0.0)) continue;
    standardisedValues(i, z.data());
    const double scaled = weights_[i] * z[k];
    if (scaled == 0.0) continue;
    for (std::size_t j = 0; j < columns(); ++j) gram[j] += scaled * z[j];
  }
  return gram;
}

std::vector<double> LeafDesign::correlations(const std::vector<double>& targets) const {
  std::vector<double> sums(columns(), 0.0);
  std::vector<double> z(columns());
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const double scaled = weights_[i] * targets[i];
    if (scaled == 0.0) continue;
    standardisedValues(i, z.data());
    for (std::size_t j = 0; j < columns(); ++j) sums[j] += scaled * z[j];
  }
  return sums;
}

}  // namespace tao
