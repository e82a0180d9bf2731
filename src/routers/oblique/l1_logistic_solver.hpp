#pragma once

#include <vector>

#include "routers/oblique/l1_path.hpp"
#include "routers/oblique/logistic_problem.hpp"
#include "routers/oblique/oblique_path_options.hpp"

namespace oblique {

// One solution of the weighted L1-penalised logistic regression
//   minimise  sum_i s_i [log(1 + exp(eta_i)) - y_i eta_i] + strength * sum_j |coefficients[j]|,
//   eta_i = intercept + sum_j coefficients[j] * design(i, j),
// on a LogisticProblem (s: its weights, summing to 1; y: its labels). The
// intercept is not penalised.
struct LogisticFit {
  double strength = 0.0;
  double intercept = 0.0;
  std::vector<double> coefficients;  // one per design column
};

// Solves the problem at one strength after another, each solve starting from
// the previous solution (a warm start), the way a regularisation path is
// computed. Each solve is a proximal Newton method: coordinate descent on the
// penalised quadratic model of the loss, then a backtracking line search on
// the objective. The columns it works on are those with a non-zero
// coefficient and those whose optimality condition already fails; the
// conditions of every other column are checked at the end and the violators
// join. The data stay in single precision; every sum is taken in double,
// except the curvature matrix of the model (single-precision blocks summed
// in double), which only steers the step. Sums run in a fixed order, so equal
// inputs give equal fits.
class L1LogisticSolver {
 public:
  // Starts at the best intercept-only model; both labels need positive weight.
  // Without screening every column is in the working set from the start:
  // the plain method, which tests compare the screened one with. A solve
  // ends once no optimality condition is violated by more than `tolerance`.
  explicit L1LogisticSolver(const LogisticProblem& problem, bool screen = true,
                            double tolerance = kObliqueTolerance);

  // The smallest strength at which every coefficient is 0.
  double maxStrength() const { return maxStrength_; }
  // The solution at `strength` (>= 0), starting from the current one. A
  // coefficient within the tolerance of zero is exactly zero.
  LogisticFit solve(double strength);
  // The objective of `fit` computed afresh.
  double objective(const LogisticFit& fit) const;

 private:
  double evaluateLoss(const std::vector<double>& eta, std::vector<double>& probability) const;
  void refreshResiduals();
  // gradient_[j] for each of `columns` (increasing), at the current solution.
  void fillGradients(const std::vector<std::size_t>& columns);
  double penalty(double strength) const;
  // Largest violation of the optimality conditions over the intercept and
  // the working columns; fills gradient_ for them.
  double workingViolation(const std::vector<std::size_t>& working, double strength);
  // Adds the columns outside the working set whose gradient exceeds the
  // strength by more than the tolerance; fills gradient_ for all columns.
  bool addViolators(std::vector<std::size_t>& working, double strength);
  std::vector<std::size_t> initialWorkingSet(double strength) const;
  // One Newton step on the working columns; false when no step lowers the objective.
  bool newtonStep(const std::vector<std::size_t>& working, double strength);
  std::vector<double> curvatureMatrix(const std::vector<std::size_t>& working) const;
  // step_: the change of eta when the intercept and the working coefficients move by `move`.
  void fillStep(const std::vector<std::size_t>& working, const std::vector<double>& move);
  // Sets every non-zero coefficient of at most the tolerance in magnitude to
  // exactly zero and brings eta, the loss and the residuals along; returns
  // whether any was. The gradients are left to the caller.
  bool dropNegligibleCoefficients();

  const LogisticProblem& problem_;
  std::size_t samples_;
  std::size_t columns_;
  std::vector<std::size_t> allColumns_;  // 0, 1, ..., columns_ - 1
  bool screen_;
  double tolerance_;
  double intercept_ = 0.0;
  std::vector<double> coefficients_;
  std::vector<double> eta_;          // per sample: the linear predictor
  std::vector<double> probability_;  // per sample: 1 / (1 + exp(-eta))
  double loss_ = 0.0;
  std::vector<double> residual_;    // per sample: s_i (p_i - y_i), the loss gradient in eta
  std::vector<float> curvature_;    // per sample: s_i p_i (1 - p_i), the loss curvature in eta
  std::vector<double> gradient_;    // per column, at the current solution once filled
  double interceptGradient_ = 0.0;
  double maxStrength_ = 0.0;
  // Scratch of the line search.
  std::vector<double> step_;
  std::vector<double> trialEta_;
  std::vector<double> trialProbability_;
};

// The fits at each strength in turn, each warm-started from the one before.
std::vector<LogisticFit> l1LogisticPath(const LogisticProblem& problem, const std::vector<double>& strengths);

}  // namespace oblique
