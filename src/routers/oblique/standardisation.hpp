#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace oblique {

// How the rows of X that a weighted L1 problem works on are standardised over
// the problem's samples: row rows[j] becomes column j, centred by its weighted
// mean and divided by its weighted standard deviation. A missing value (NaN,
// +-inf) is imputed by the mean, so it is 0 once standardised. The oblique
// routers' logistic problems and the linear leaves' least-squares problems
// share it, so that a weight means the same in both.
struct Standardisation {
  std::vector<unsigned long long> rows;  // X row of each column, in the order given; constant rows left out
  std::vector<double> means;             // per column: weighted mean of the finite values
  std::vector<double> spreads;           // per column: weighted standard deviation after imputation, > 0

  // Value x of column j's row, standardised.
  double standardised(std::size_t j, double x) const { return std::isfinite(x) ? (x - means[j]) / spreads[j] : 0.0; }
  // Coefficients on the standardised columns in the input's own units (divided by the spread).
  std::vector<double> inputWeights(const std::vector<double>& coefficients) const;
  // The intercept of the standardised columns in input units, given the input
  // weights: intercept - sum_j inputWeights[j] * means[j], summed in column order.
  double inputBias(double intercept, const std::vector<double>& inputWeights) const;
};

// The standardisation of X rows `rows` over `samples` samples, sample i's
// values being columnOf(i)[r] for X row r, under `weights` (one per sample,
// >= 0, summing to 1). Rows whose spread is zero (constant, or no finite value
// with weight) are left out; a row whose weighted finite values are all equal
// is constant, whatever rounding leaves of its spread. The passes run sample
// by sample, as a sample's values lie together.
template <typename ColumnOf>
Standardisation standardisationOf(std::size_t samples, ColumnOf columnOf, const std::vector<double>& weights,
                                  const std::vector<unsigned long long>& rows);

namespace detail {

// The weighted moments of one row over the samples.
struct RowMoments {
  double weight = 0.0;  // of the samples with a finite value and positive weight
  double sum = 0.0;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  double mean = 0.0;
  double squares = 0.0;

  void add(double x, double w) {
    weight += w;
    sum += w * x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
};

}  // namespace detail

// Means over the finite values; spreads over all samples once the missing
// ones take the mean, which adds nothing to the sum of squares.
template <typename ColumnOf>
Standardisation standardisationOf(std::size_t samples, ColumnOf columnOf, const std::vector<double>& weights,
                                  const std::vector<unsigned long long>& rows) {
  std::vector<detail::RowMoments> moments(rows.size());
  for (std::size_t i = 0; i < samples; ++i) {
    if (!(weights[i] > 0.0)) continue;
    const float* column = columnOf(i);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double x = column[rows[k]];
      if (std::isfinite(x)) moments[k].add(x, weights[i]);
    }
  }
  for (detail::RowMoments& m : moments) m.mean = m.lowest < m.highest ? m.sum / m.weight : 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    const float* column = columnOf(i);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double x = column[rows[k]];
      if (std::isfinite(x)) moments[k].squares += weights[i] * (x - moments[k].mean) * (x - moments[k].mean);
    }
  }
  Standardisation standardisation;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const double spread = std::sqrt(moments[k].squares);
    if (!(moments[k].lowest < moments[k].highest) || !(spread > 0.0) || !std::isfinite(spread)) continue;
    standardisation.rows.push_back(rows[k]);
    standardisation.means.push_back(moments[k].mean);
    standardisation.spreads.push_back(spread);
  }
  return standardisation;
}

}  // namespace oblique
