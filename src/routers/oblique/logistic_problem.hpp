#pragma once

#include <array>
#include <vector>

#include <armadillo>

#include "routers/oblique/standardisation.hpp"

namespace oblique {

// A weighted two-class problem on standardised features, built from the
// training rows of a care set. Column j of `design` is X row rows[j] over the
// training samples as the Standardisation gives it; the imputation of missing
// values serves training only: routers send missing values to a bin of their own.
struct LogisticProblem : Standardisation {
  arma::Mat<float> design;      // one row per training sample, one column per entry of `rows`
  std::vector<double> labels;   // per training sample: 0 or 1
  std::vector<double> weights;  // per training sample, >= 0, summing to 1

  // The summed weight of label 0 and of label 1.
  std::array<double, 2> labelWeights() const;
  // Whether both labels carry positive weight: otherwise there is nothing to separate.
  bool hasBothLabels() const;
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
