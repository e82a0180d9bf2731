#include "routers/oblique/logistic_problem.hpp"

#include <cmath>
#include <stdexcept>

namespace oblique {

namespace {

std::vector<double> binaryLabels(const arma::Row<unsigned long>& labels, arma::uword samples) {
  if (labels.n_elem != samples) throw std::invalid_argument("standardisedProblem: one label per training sample expected");
  std::vector<double> binary(samples);
  for (arma::uword i = 0; i < samples; ++i) {
    // The labels are unsigned, so this one comparison leaves only 0 and 1.
    if (labels[i] > 1) throw std::invalid_argument("standardisedProblem: labels must be 0 or 1");
    binary[i] = static_cast<double>(labels[i]);
  }
  return binary;
}

}  // namespace

std::vector<double> normalisedWeights(const arma::Row<float>& weights, arma::uword samples) {
  if (!weights.is_empty() && weights.n_elem != samples) {
    throw std::invalid_argument("standardisedProblem: one weight per training sample expected");
  }
  double total = 0.0;
  for (const float w : weights) total += w;
  // The negated comparison is also true for a NaN total, which total <= 0 would let through.
  const bool even = weights.is_empty() || !(total > 0.0) || !std::isfinite(total);
  std::vector<double> normalised(samples, 1.0 / static_cast<double>(samples));
  if (even) return normalised;
  for (arma::uword i = 0; i < samples; ++i) normalised[i] = weights[i] / total;
  return normalised;
}

std::array<double, 2> LogisticProblem::labelWeights() const {
  std::array<double, 2> sums = {0.0, 0.0};
  for (std::size_t i = 0; i < labels.size(); ++i) sums[labels[i] > 0.0 ? 1 : 0] += weights[i];
  return sums;
}

bool LogisticProblem::hasBothLabels() const {
  const std::array<double, 2> sums = labelWeights();
  return sums[0] > 0.0 && sums[1] > 0.0;
}

LogisticProblem standardisedProblem(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& labels,
                                    const arma::Row<float>& weights, const std::vector<unsigned long long>& rows) {
  LogisticProblem problem;
  const arma::uword samples = trainX.n_cols;
  problem.weights = normalisedWeights(weights, samples);
  problem.labels = binaryLabels(labels, samples);
  for (const unsigned long long row : rows) {
    if (row >= trainX.n_rows) throw std::invalid_argument("standardisedProblem: row out of range for the training rows");
  }
  static_cast<Standardisation&>(problem) = standardisationOf(
      samples, [&trainX](arma::uword i) { return trainX.colptr(i); }, problem.weights, rows);
  problem.design.set_size(samples, problem.rows.size());
  for (arma::uword i = 0; i < samples; ++i) {
    const float* column = trainX.colptr(i);
    for (arma::uword j = 0; j < problem.rows.size(); ++j) {
      problem.design.at(i, j) = static_cast<float>(problem.standardised(j, column[problem.rows[j]]));
    }
  }
  return problem;
}

}  // namespace oblique
