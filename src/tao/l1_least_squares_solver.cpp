#include "tao/l1_least_squares_solver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "routers/oblique/l1_path.hpp"

namespace tao {

namespace {

// Sweeps of one solve at most. Warm starts along a path take a few; the last
// point of a leaf's path, unpenalised, may take many on nearly collinear
// columns (each sweep costs no pass over the rows).
constexpr unsigned kMaxSweeps = 1000;

}  // namespace

L1LeastSquaresSolver::L1LeastSquaresSolver(LeafDesign& design, const std::vector<double>& targets, double tolerance)
    : design_(design),
      tolerance_(tolerance),
      correlations_(design.correlations(targets)),
      targetSquares_(0.0),
      coefficients_(design.columns(), 0.0),
      gradient_(correlations_) {
  if (targets.size() != design.samples().size()) {
    throw std::invalid_argument("L1LeastSquaresSolver: one target per sample of the design expected");
  }
  for (std::size_t i = 0; i < targets.size(); ++i) targetSquares_ += design.weights()[i] * targets[i] * targets[i];
  for (const double g : gradient_) maxStrength_ = std::max(maxStrength_, std::fabs(g));
}

void L1LeastSquaresSolver::move(std::size_t j, double delta) {
  coefficients_[j] += delta;
  const std::vector<double>& gram = design_.gramColumn(j);
  for (std::size_t l = 0; l < gradient_.size(); ++l) gradient_[l] -= delta * gram[l];
}

double L1LeastSquaresSolver::largestViolation(double strength) const {
  double violation = 0.0;
  for (std::size_t j = 0; j < gradient_.size(); ++j) {
    violation = std::max(violation, oblique::conditionViolation(-gradient_[j], coefficients_[j], strength));
  }
  return violation;
}

// Every column has unit spread (sum_i s_i z_ij^2 = 1), so a coordinate's
// exact minimiser is the soft-thresholded sum of its gradient and coefficient.
const std::vector<double>& L1LeastSquaresSolver::solve(double strength) {
  if (!(strength >= 0.0)) throw std::invalid_argument("L1LeastSquaresSolver: strength must be >= 0");
  for (unsigned sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool moved = false;
    for (std::size_t j = 0; j < coefficients_.size(); ++j) {
      const double delta = oblique::softThreshold(gradient_[j] + coefficients_[j], strength) - coefficients_[j];
      if (delta == 0.0) continue;
      move(j, delta);
      moved = true;
    }
    if (!moved || largestViolation(strength) <= tolerance_) break;
  }
  // What is left of a column on its way to zero, as the oblique routers' solver drops it.
  for (std::size_t j = 0; j < coefficients_.size(); ++j) {
    if (coefficients_[j] != 0.0 && std::fabs(coefficients_[j]) <= tolerance_) move(j, -coefficients_[j]);
  }
  return coefficients_;
}

// sum s r^2 = sum s t^2 - 2 c.b + c.G.c, and G c = b - gradient.
double L1LeastSquaresSolver::residualShare() const {
  double share = targetSquares_;
  for (std::size_t j = 0; j < coefficients_.size(); ++j) {
    share -= coefficients_[j] * (correlations_[j] + gradient_[j]);
  }
  return std::max(share, 0.0);
}

}  // namespace tao
