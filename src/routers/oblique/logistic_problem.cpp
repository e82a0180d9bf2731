#include "routers/oblique/logistic_problem.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace oblique {

namespace {

std::vector<double> normalisedWeights(const arma::Row<float>& weights, arma::uword samples) {
  if (!weights.is_empty() && weights.n_elem != samples) {
    throw std::invalid_argument("standardisedProblem: one weight per training sample expected");
  }
  double total = 0.0;
  for (const float w : weights) total += w;
  const bool even = weights.is_empty() || !(total > 0.0) || !std::isfinite(total);
  std::vector<double> normalised(samples, 1.0 / static_cast<double>(samples));
  if (even) return normalised;
  for (arma::uword i = 0; i < samples; ++i) normalised[i] = weights[i] / total;
  return normalised;
}

std::vector<double> binaryLabels(const arma::Row<unsigned long>& labels, arma::uword samples) {
  if (labels.n_elem != samples) throw std::invalid_argument("standardisedProblem: one label per training sample expected");
  std::vector<double> binary(samples);
  for (arma::uword i = 0; i < samples; ++i) {
    if (labels[i] > 1) throw std::invalid_argument("standardisedProblem: labels must be 0 or 1");
    binary[i] = static_cast<double>(labels[i]);
  }
  return binary;
}

struct Moments {
  double mean = 0.0;
  double spread = 0.0;
};

// Mean over the finite values; spread over all samples once the missing
// ones take the mean, which adds nothing to the sum of squares. A row whose
// weighted finite values are all equal has spread 0 exactly: its rounded
// mean would leave a spread of rounding noise.
Moments momentsOf(const arma::Mat<float>& trainX, unsigned long long row, const std::vector<double>& weights) {
  double finiteWeight = 0.0;
  double sum = 0.0;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (arma::uword i = 0; i < trainX.n_cols; ++i) {
    const double x = trainX.at(row, i);
    if (!std::isfinite(x) || !(weights[i] > 0.0)) continue;
    finiteWeight += weights[i];
    sum += weights[i] * x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  if (!(lowest < highest)) return {};
  Moments moments;
  moments.mean = sum / finiteWeight;
  double squares = 0.0;
  for (arma::uword i = 0; i < trainX.n_cols; ++i) {
    const double x = trainX.at(row, i);
    if (std::isfinite(x)) squares += weights[i] * (x - moments.mean) * (x - moments.mean);
  }
  moments.spread = std::sqrt(squares);
  return moments;
}

}  // namespace

std::array<double, 2> LogisticProblem::labelWeights() const {
  std::array<double, 2> sums = {0.0, 0.0};
  for (std::size_t i = 0; i < labels.size(); ++i) sums[labels[i] > 0.0 ? 1 : 0] += weights[i];
  return sums;
}

bool LogisticProblem::hasBothLabels() const {
  const std::array<double, 2> sums = labelWeights();
  return sums[0] > 0.0 && sums[1] > 0.0;
}

std::vector<double> LogisticProblem::inputWeights(const std::vector<double>& coefficients) const {
  std::vector<double> weights(coefficients.size());
  for (std::size_t j = 0; j < coefficients.size(); ++j) weights[j] = coefficients[j] / spreads[j];
  return weights;
}

double LogisticProblem::inputBias(double intercept, const std::vector<double>& inputWeights) const {
  double bias = intercept;
  for (std::size_t j = 0; j < inputWeights.size(); ++j) bias -= inputWeights[j] * means[j];
  return bias;
}

LogisticProblem standardisedProblem(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& labels,
                                    const arma::Row<float>& weights, const std::vector<unsigned long long>& rows) {
  LogisticProblem problem;
  const arma::uword samples = trainX.n_cols;
  problem.weights = normalisedWeights(weights, samples);
  problem.labels = binaryLabels(labels, samples);
  for (const unsigned long long row : rows) {
    if (row >= trainX.n_rows) throw std::invalid_argument("standardisedProblem: row out of range for the training rows");
    const Moments moments = momentsOf(trainX, row, problem.weights);
    if (!(moments.spread > 0.0) || !std::isfinite(moments.spread)) continue;
    problem.rows.push_back(row);
    problem.means.push_back(moments.mean);
    problem.spreads.push_back(moments.spread);
  }
  problem.design.set_size(samples, problem.rows.size());
  for (arma::uword j = 0; j < problem.rows.size(); ++j) {
    float* column = problem.design.colptr(j);
    for (arma::uword i = 0; i < samples; ++i) {
      const double x = trainX.at(problem.rows[j], i);
      column[i] = std::isfinite(x) ? static_cast<float>((x - problem.means[j]) / problem.spreads[j]) : 0.0f;
    }
  }
  return problem;
}

}  // namespace oblique
