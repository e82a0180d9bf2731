/*
 * Rejects NaN and infinite targets, and creates the zeroed moments that add later accumulates
 * into.
 */
#include "routers/regression/regression_targets.hpp"

#include <stdexcept>

void RegressionTargets::check(const arma::Mat<float>& y) const {
  if (!y.is_finite()) throw std::invalid_argument(kNonFiniteTargetsMessage);
}

RegressionTargets::OutputStats RegressionTargets::makeEmptyStats(const arma::Mat<float>& y) const {
  return OutputStats(y.n_rows, std::vector<double>(2, 0.0));
}
