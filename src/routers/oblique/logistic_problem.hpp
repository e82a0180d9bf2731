#pragma once

#include <array>
#include <vector>

#include <armadillo>

namespace oblique {

// A weighted two-class problem on standardised features, built from the
// training rows of a care set. Column j of `design` is X row rows[j] over the
// training samples, centred by its weighted mean and divided by its weighted
// standard deviation; a missing value (NaN, +-inf) is imputed by the mean,
// so it is 0 in the design. The imputation serves training only: routers
// send missing values to a bin of their own.
struct LogisticProblem {
  std::vector<unsigned long long> rows;  // X row of each design column, in the order given; constant rows left out
  std::vector<double> means;             // per column: weighted mean of the finite values
  std::vector<double> spreads;           // per column: weighted standard deviation after imputation, > 0
  arma::Mat<float> design;               // one row per training sample, one column per entry of `rows`
  std::vector<double> labels;            // per training sample: 0 or 1
  std::vector<double> weights;           // per training sample, >= 0, summing to 1

  // The summed weight of label 0 and of label 1.
  std::array<double, 2> labelWeights() const;
  // Whether both labels carry positive weight: otherwise there is nothing to separate.
  bool hasBothLabels() const;
  // Coefficients on the design in the input's own units (divided by the spread).
  std::vector<double> inputWeights(const std::vector<double>& coefficients) const;
  // The intercept of the design in input units, given the input weights:
  // intercept - sum_j inputWeights[j] * means[j], summed in column order.
  double inputBias(double intercept, const std::vector<double>& inputWeights) const;
};

// The weights of `samples` training samples as a problem counts them: given
// weights divided by their sum, or 1 / samples each when none are given or
// they sum to zero or less, or to a non-finite value.
std::vector<double> normalisedWeights(const arma::Row<float>& weights, arma::uword samples);

// The problem over X rows `rows` of `trainX` (one column per training
// sample), labels 0 or 1 and sample weights, normalised by normalisedWeights.
// Rows whose spread is zero (constant, or no finite value with weight) are
// left out.
LogisticProblem standardisedProblem(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& labels,
                                    const arma::Row<float>& weights, const std::vector<unsigned long long>& rows);

}  // namespace oblique
