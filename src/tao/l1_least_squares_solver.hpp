#pragma once

#include <cstddef>
#include <vector>

#include "tao/leaf_design.hpp"

namespace tao {

// Largest violation of the optimality conditions a solution of a leaf's path
// may keep. Gradients are correlations of unit-spread columns with a
// unit-spread target, so of order one at most; a solve costs no pass over
// the rows, so a tight tolerance is cheap.
inline constexpr double kLeafTolerance = 1e-9;

// One output's weighted L1-penalised least squares on a leaf's rows,
//   minimise (1/2) sum_i s_i (t_i - sum_j c_j z_ij)^2 + strength * sum_j |c_j|,
// on the standardised columns z of a LeafDesign (s: its weights, summing to
// 1) for targets t centred under the weights, so that the intercept, the
// targets' mean, never moves, and scaled to unit spread.
//
// Solved one strength after another, each from the previous solution (a warm
// start), by cyclic coordinate descent with covariance updates: the gradient
// of every column is kept up to date through the Gram column of each
// coefficient that moves, which the design computes in one pass over the rows
// the first time that coefficient leaves zero. A coordinate whose coefficient
// stays at zero costs no pass, so every column is visited and there is
// nothing to screen: a whole path reads the rows once for the correlations
// and once per column that ever enters. Sums run in a fixed order, so equal
// inputs give equal solutions.
class L1LeastSquaresSolver {
 public:
  // `targets` per sample position of the design; `tolerance` as kLeafTolerance.
  L1LeastSquaresSolver(LeafDesign& design, const std::vector<double>& targets, double tolerance = kLeafTolerance);

  // The smallest strength at which every coefficient is 0.
  double maxStrength() const { return maxStrength_; }
  // The solution at `strength` (>= 0), starting from the current one: once no
  // optimality condition is violated by more than the tolerance, or after
  // kMaxSweeps sweeps, a coefficient within the tolerance of zero is set to
  // exactly zero.
  const std::vector<double>& solve(double strength);
  // sum_i s_i (t_i - sum_j c_j z_ij)^2 of the current solution, from the
  // correlations and gradients (no pass over the rows).
  double residualShare() const;

 private:
  // Moves coefficient j by delta and every gradient with it.
  void move(std::size_t j, double delta);
  double largestViolation(double strength) const;

  LeafDesign& design_;
  double tolerance_;
  std::vector<double> correlations_;  // per column: sum_i s_i z_ij t_i
  double targetSquares_;              // sum_i s_i t_i^2
  std::vector<double> coefficients_;
  // Per column: sum_i s_i z_ij r_i with the residuals r of the current
  // solution, the loss gradient negated.
  std::vector<double> gradient_;
  double maxStrength_ = 0.0;
};

}  // namespace tao
