/*
 * Turns raw training rows into a standardised, weighted two-class problem and maps a fit on it
 * back to input units. standardisedProblem settles the weights, labels and row indices first,
 * because momentsOf reads through raw column pointers and relies on valid indices. Rows without a
 * usable spread are then dropped, which keeps rows, means, spreads and the design columns
 * parallel. On the way back, the result of inputWeights is what inputBias expects, so the two run
 * in that order.
 */
#include "routers/oblique/logistic_problem.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

// The weighted moments of one row of X over the training samples.
struct RowMoments {
  double weight = 0.0;  // of the samples with a finite value and positive weight
  double sum = 0.0;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  double mean = 0.0;
  double squares = 0.0;

  // Expects a finite x and a positive w. The extremes ignore the size of w, so a sample with no
  // weight must be kept out by the caller.
  void add(double x, double w) {
    weight += w;
    sum += w * x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
};

// Means over the finite values; spreads over all samples once the missing
// ones take the mean, which adds nothing to the sum of squares. A row whose
// weighted finite values are all equal is constant, whatever rounding leaves
// of its spread. The passes run sample by sample: a training sample's values
// lie together in trainX.
std::vector<RowMoments> momentsOf(const arma::Mat<float>& trainX, const std::vector<unsigned long long>& rows,
                                  const std::vector<double>& weights) {
  std::vector<RowMoments> moments(rows.size());
  for (arma::uword i = 0; i < trainX.n_cols; ++i) {
    // A weightless sample must not widen the range: with values 3, 3 and 7, where the 7 weighs 0,
    // the row still counts as constant.
    if (!(weights[i] > 0.0)) continue;
    const float* column = trainX.colptr(i);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double x = column[rows[k]];
      if (std::isfinite(x)) moments[k].add(x, weights[i]);
    }
  }
  // The comparison also fails when nothing was added, since lowest is then +infinity and highest
  // -infinity, so the division never meets a zero weight. The 0 is a placeholder:
  // standardisedProblem drops such rows by the same comparison.
  for (RowMoments& m : moments) m.mean = m.lowest < m.highest ? m.sum / m.weight : 0.0;
  // Needs the finished means, hence a second pass. The weights sum to 1, so the sum of squares is
  // already the variance. Values 1, 3 and NaN weighing 0.25, 0.25 and 0.5 give mean 1 / 0.5 = 2
  // and squares 0.25 + 0.25 = 0.5.
  for (arma::uword i = 0; i < trainX.n_cols; ++i) {
    const float* column = trainX.colptr(i);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double x = column[rows[k]];
      if (std::isfinite(x)) moments[k].squares += weights[i] * (x - moments[k].mean) * (x - moments[k].mean);
    }
  }
  return moments;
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

std::vector<double> LogisticProblem::inputWeights(const std::vector<double>& coefficients) const {
  std::vector<double> weights(coefficients.size());
  for (std::size_t j = 0; j < coefficients.size(); ++j) weights[j] = coefficients[j] / spreads[j];
  return weights;
}

// A design term c * (x - m) / s equals (c / s) * x - (c / s) * m, so centring moves into the bias.
// With intercept 1, c = 2, m = 3 and s = 4, the input weight is 0.5 and the bias 1 - 1.5 = -0.5;
// at x = 5 both forms give 2.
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
  }
  const std::vector<RowMoments> moments = momentsOf(trainX, rows, problem.weights);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const double spread = std::sqrt(moments[k].squares);
    // Skips all three appends together. After this, column j belongs to problem.rows[j], not to
    // rows[j]: if rows is {4, 7, 9} and row 7 is constant, column 1 holds row 9.
    if (!(moments[k].lowest < moments[k].highest) || !(spread > 0.0) || !std::isfinite(spread)) continue;
    problem.rows.push_back(rows[k]);
    problem.means.push_back(moments[k].mean);
    problem.spreads.push_back(spread);
  }
  problem.design.set_size(samples, problem.rows.size());
  for (arma::uword i = 0; i < samples; ++i) {
    const float* column = trainX.colptr(i);
    for (arma::uword j = 0; j < problem.rows.size(); ++j) {
      const double x = column[problem.rows[j]];
      problem.design.at(i, j) = std::isfinite(x) ? static_cast<float>((x - problem.means[j]) / problem.spreads[j]) : 0.0f;
    }
  }
  return problem;
}

}  // namespace oblique
