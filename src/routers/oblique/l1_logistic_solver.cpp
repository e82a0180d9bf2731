#include "routers/oblique/l1_logistic_solver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numeric>
#include <stdexcept>

namespace oblique {

namespace {

constexpr unsigned kMaxNewtonSteps = 100;  // per solve
// Coordinate descent on the quadratic model stops once the model's own
// optimality conditions hold within this share of the solve's tolerance (a
// model solved more finely than the loss it stands for buys nothing), once
// no coordinate moves the model by more than kSweepTolerance, or after
// kMaxSweeps sweeps.
constexpr double kModelToleranceShare = 0.1;
constexpr double kSweepTolerance = 1e-16;
constexpr unsigned kMaxSweeps = 500;
// Added to the model's diagonal, so that a direction without curvature
// (every sample far from the boundary) takes a finite step.
constexpr double kRidge = 1e-12;
// Backtracking: a step must achieve this share of the decrease the model
// predicts; it is halved at most kMaxHalvings times.
constexpr double kSufficientDecrease = 0.01;
constexpr unsigned kMaxHalvings = 30;

// The loops over samples run block by block, so that what a block touches
// (its share of the residuals, curvatures and design columns) stays in the
// first-level cache while every working column is visited.
constexpr std::size_t kBlock = 256;

// Single-precision sums of one block are formed in kLanes independent lanes
// (which the compiler turns into vector instructions) and added in double:
// the rounding error stays that of one block, and the order of every sum is
// fixed.
constexpr std::size_t kLanes = 8;

template <typename Term>
double blockSum(std::size_t length, Term term) {
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) lanes[k] += term(i + k);
  }
  for (; i < length; ++i) lanes[0] += term(i);
  double total = 0.0;
  for (const float lane : lanes) total += lane;
  return total;
}

// sum_i a_i b_i over one block, in double, in four lanes.
double mixedDot(const double* a, const float* b, std::size_t length) {
  double lanes[4] = {};
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k] += a[i + k] * static_cast<double>(b[i + k]);
  }
  for (; i < length; ++i) lanes[0] += a[i] * static_cast<double>(b[i]);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Largest violation of the optimality conditions of the model at x, where
// its gradient is gradient + hd.
double modelViolation(const std::vector<double>& gradient, const std::vector<double>& hd,
                      const std::vector<double>& x, double strength) {
  double violation = std::fabs(gradient[0] + hd[0]);
  for (std::size_t k = 1; k < x.size(); ++k) {
    violation = std::max(violation, conditionViolation(gradient[k] + hd[k], x[k], strength));
  }
  return violation;
}

// Coordinate descent on the model gradient.d + d'Hd/2 + strength * sum_{k>0} |start_k + d_k|
// (index 0, the intercept, is unpenalised), H row-major m x m; returns
// x = start + d once the model's optimality conditions hold within
// `tolerance`. Hd is kept up to date, so a coordinate costs O(m).
std::vector<double> minimiseModel(const std::vector<double>& matrix, const std::vector<double>& gradient,
                                  const std::vector<double>& start, double strength, double tolerance) {
  const std::size_t m = start.size();
  std::vector<double> x = start;
  std::vector<double> hd(m, 0.0);
  for (unsigned sweep = 0; sweep < kMaxSweeps; ++sweep) {
    double largestMove = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      const double a = matrix[k * m + k] + kRidge;
      const double newton = x[k] - (gradient[k] + hd[k]) / a;
      const double target = k == 0 ? newton : softThreshold(newton, strength / a);
      const double delta = target - x[k];
      if (delta == 0.0) continue;
      x[k] = target;
      for (std::size_t l = 0; l < m; ++l) hd[l] += delta * matrix[l * m + k];
      largestMove = std::max(largestMove, a * delta * delta);
    }
    if (largestMove <= kSweepTolerance) break;
    if (modelViolation(gradient, hd, x, strength) <= tolerance) break;
  }
  return x;
}

}  // namespace

L1LogisticSolver::L1LogisticSolver(const LogisticProblem& problem, bool screen, double tolerance)
    : problem_(problem),
      samples_(problem.design.n_rows),
      columns_(problem.design.n_cols),
      allColumns_(columns_),
      screen_(screen),
      tolerance_(tolerance),
      coefficients_(columns_, 0.0),
      eta_(samples_),
      probability_(samples_),
      residual_(samples_),
      curvature_(samples_),
      gradient_(columns_, 0.0),
      step_(samples_),
      trialEta_(samples_),
      trialProbability_(samples_) {
  if (problem.labels.size() != samples_ || problem.weights.size() != samples_) {
    throw std::invalid_argument("L1LogisticSolver: one label and one weight per sample expected");
  }
  if (!problem.hasBothLabels()) throw std::invalid_argument("L1LogisticSolver: both labels need positive weight");
  const std::array<double, 2> labelWeights = problem.labelWeights();
  intercept_ = std::log(labelWeights[1] / labelWeights[0]);
  std::iota(allColumns_.begin(), allColumns_.end(), 0);
  std::fill(eta_.begin(), eta_.end(), intercept_);
  loss_ = evaluateLoss(eta_, probability_);
  refreshResiduals();
  fillGradients(allColumns_);
  for (const double g : gradient_) maxStrength_ = std::max(maxStrength_, std::fabs(g));
}

// log(1 + exp(eta)) - y eta is log(1 + exp(t)) with t = eta for label 0 and
// -eta for label 1, written so that neither exp overflows nor the
// difference cancels. log(1 + e) rather than log1p(e), which is slower: its
// error is within 2^-52 of the term, and the weights add up to 1.
double L1LogisticSolver::evaluateLoss(const std::vector<double>& eta, std::vector<double>& probability) const {
  const std::vector<double>& weights = problem_.weights;
  const std::vector<double>& labels = problem_.labels;
  double loss = 0.0;
  for (std::size_t i = 0; i < samples_; ++i) {
    const double e = std::exp(-std::fabs(eta[i]));
    probability[i] = eta[i] >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
    const double t = labels[i] > 0.0 ? -eta[i] : eta[i];
    loss += weights[i] * (std::max(t, 0.0) + std::log(1.0 + e));
  }
  return loss;
}

void L1LogisticSolver::refreshResiduals() {
  const std::vector<double>& weights = problem_.weights;
  const std::vector<double>& labels = problem_.labels;
  for (std::size_t i = 0; i < samples_; ++i) {
    const double p = probability_[i];
    residual_[i] = weights[i] * (p - labels[i]);
    curvature_[i] = static_cast<float>(weights[i] * p * (1.0 - p));
  }
}

void L1LogisticSolver::fillGradients(const std::vector<std::size_t>& columns) {
  for (const std::size_t j : columns) gradient_[j] = 0.0;
  for (std::size_t start = 0; start < samples_; start += kBlock) {
    const std::size_t length = std::min(kBlock, samples_ - start);
    const double* residual = residual_.data() + start;
    for (const std::size_t j : columns) gradient_[j] += mixedDot(residual, problem_.design.colptr(j) + start, length);
  }
}

double L1LogisticSolver::penalty(double strength) const {
  double sum = 0.0;
  for (const double c : coefficients_) sum += std::fabs(c);
  return strength * sum;
}

double L1LogisticSolver::workingViolation(const std::vector<std::size_t>& working, double strength) {
  interceptGradient_ = 0.0;
  for (const double r : residual_) interceptGradient_ += r;
  double violation = std::fabs(interceptGradient_);
  fillGradients(working);
  for (const std::size_t j : working) {
    violation = std::max(violation, conditionViolation(gradient_[j], coefficients_[j], strength));
  }
  return violation;
}

bool L1LogisticSolver::addViolators(std::vector<std::size_t>& working, double strength) {
  std::vector<std::size_t> outside;
  std::set_difference(allColumns_.begin(), allColumns_.end(), working.begin(), working.end(),
                      std::back_inserter(outside));
  fillGradients(outside);
  const std::size_t before = working.size();
  for (const std::size_t j : outside) {
    if (conditionViolation(gradient_[j], coefficients_[j], strength) > tolerance_) working.push_back(j);
  }
  std::sort(working.begin(), working.end());
  return working.size() > before;
}

// The columns away from zero and those whose gradient at the previous
// solution already breaks the new strength's condition. The sequential
// strong rule (gradient at least 2 * strength - previous strength) keeps
// every column once the path's points lie more than a factor 2 apart, as
// coarse paths' do; the columns this leaves out and the solve makes break
// their conditions join when they are checked at the end.
std::vector<std::size_t> L1LogisticSolver::initialWorkingSet(double strength) const {
  if (!screen_) return allColumns_;
  std::vector<std::size_t> working;
  for (std::size_t j = 0; j < columns_; ++j) {
    if (coefficients_[j] != 0.0 || std::fabs(gradient_[j]) >= strength) working.push_back(j);
  }
  return working;
}

// Row-major (m x m), m = working columns + 1; index 0 is the intercept.
std::vector<double> L1LogisticSolver::curvatureMatrix(const std::vector<std::size_t>& working) const {
  const std::size_t w = working.size();
  const std::size_t m = w + 1;
  std::vector<double> matrix(m * m, 0.0);
  std::vector<float> weighted(kBlock * w);  // per working column a: h_i z_ia over the block
  for (std::size_t start = 0; start < samples_; start += kBlock) {
    const std::size_t length = std::min(kBlock, samples_ - start);
    const float* h = curvature_.data() + start;
    matrix[0] += blockSum(length, [h](std::size_t i) { return h[i]; });
    for (std::size_t a = 0; a < w; ++a) {
      const float* za = problem_.design.colptr(working[a]) + start;
      float* wa = weighted.data() + a * kBlock;
      for (std::size_t i = 0; i < length; ++i) wa[i] = h[i] * za[i];
      matrix[a + 1] += blockSum(length, [wa](std::size_t i) { return wa[i]; });
      for (std::size_t b = 0; b <= a; ++b) {
        const float* zb = problem_.design.colptr(working[b]) + start;
        matrix[(b + 1) * m + a + 1] += blockSum(length, [wa, zb](std::size_t i) { return wa[i] * zb[i]; });
      }
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    for (std::size_t l = 0; l < k; ++l) matrix[k * m + l] = matrix[l * m + k];
  }
  return matrix;
}

// step_ = (x - start) in eta, working column by column within each block.
void L1LogisticSolver::fillStep(const std::vector<std::size_t>& working, const std::vector<double>& move) {
  for (std::size_t start = 0; start < samples_; start += kBlock) {
    const std::size_t length = std::min(kBlock, samples_ - start);
    double* step = step_.data() + start;
    std::fill(step, step + length, move[0]);
    for (std::size_t a = 0; a < working.size(); ++a) {
      const double d = move[a + 1];
      if (d == 0.0) continue;
      const float* z = problem_.design.colptr(working[a]) + start;
      for (std::size_t i = 0; i < length; ++i) step[i] += d * static_cast<double>(z[i]);
    }
  }
}

bool L1LogisticSolver::newtonStep(const std::vector<std::size_t>& working, double strength) {
  const std::size_t m = working.size() + 1;
  std::vector<double> gradient(m);
  std::vector<double> start(m);
  gradient[0] = interceptGradient_;
  start[0] = intercept_;
  for (std::size_t a = 0; a < working.size(); ++a) {
    gradient[a + 1] = gradient_[working[a]];
    start[a + 1] = coefficients_[working[a]];
  }
  const std::vector<double> x =
      minimiseModel(curvatureMatrix(working), gradient, start, strength, kModelToleranceShare * tolerance_);

  // The decrease the model predicts for the whole step; not negative means
  // the current point already minimises the model.
  std::vector<double> move(m);
  double predicted = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    move[k] = x[k] - start[k];
    predicted += gradient[k] * move[k];
    if (k > 0) predicted += strength * (std::fabs(x[k]) - std::fabs(start[k]));
  }
  if (!(predicted < 0.0)) return false;
  fillStep(working, move);

  const double current = loss_ + penalty(strength);
  std::vector<double> trial(m);
  double t = 1.0;
  for (unsigned halving = 0; halving <= kMaxHalvings; ++halving, t *= 0.5) {
    for (std::size_t i = 0; i < samples_; ++i) trialEta_[i] = eta_[i] + t * step_[i];
    const double trialLoss = evaluateLoss(trialEta_, trialProbability_);
    double trialPenalty = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      trial[k] = halving == 0 ? x[k] : start[k] + t * move[k];
      if (k > 0) trialPenalty += std::fabs(trial[k]);
    }
    if (trialLoss + strength * trialPenalty > current + kSufficientDecrease * t * predicted) continue;
    eta_.swap(trialEta_);
    probability_.swap(trialProbability_);
    loss_ = trialLoss;
    intercept_ = trial[0];
    for (std::size_t a = 0; a < working.size(); ++a) coefficients_[working[a]] = trial[a + 1];
    refreshResiduals();
    return true;
  }
  return false;
}

LogisticFit L1LogisticSolver::solve(double strength) {
  if (!(strength >= 0.0)) throw std::invalid_argument("L1LogisticSolver: strength must be >= 0");
  std::vector<std::size_t> working = initialWorkingSet(strength);
  bool everyGradientCurrent = false;
  for (unsigned step = 0; step < kMaxNewtonSteps; ++step) {
    if (workingViolation(working, strength) <= tolerance_) {
      if (!addViolators(working, strength)) {
        everyGradientCurrent = true;
        break;
      }
      continue;
    }
    if (!newtonStep(working, strength)) break;
  }
  if (dropNegligibleCoefficients() || !everyGradientCurrent) fillGradients(allColumns_);
  return {strength, intercept_, coefficients_};
}

// Such coefficients are what is left of a column on its way to zero (a
// damped step) or of a column that rounding alone keeps in (one of two
// complementary indicator columns, whose standardised values are exact
// negatives). Dropping a coefficient c moves each gradient by at most |c| / 4
// (the curvature is at most a quarter of the weights, which sum to 1, and the
// columns have unit spread), so the point still meets its conditions within
// the tolerance's order; in a router it would only cost a row to read.
bool L1LogisticSolver::dropNegligibleCoefficients() {
  bool dropped = false;
  for (std::size_t j = 0; j < columns_; ++j) {
    const double c = coefficients_[j];
    if (c == 0.0 || std::fabs(c) > tolerance_) continue;
    const float* z = problem_.design.colptr(j);
    for (std::size_t i = 0; i < samples_; ++i) eta_[i] -= c * static_cast<double>(z[i]);
    coefficients_[j] = 0.0;
    dropped = true;
  }
  if (dropped) {
    loss_ = evaluateLoss(eta_, probability_);
    refreshResiduals();
  }
  return dropped;
}

double L1LogisticSolver::objective(const LogisticFit& fit) const {
  std::vector<double> eta(samples_, fit.intercept);
  double penaltySum = 0.0;
  for (std::size_t j = 0; j < columns_; ++j) {
    const float* z = problem_.design.colptr(j);
    for (std::size_t i = 0; i < samples_; ++i) eta[i] += fit.coefficients.at(j) * static_cast<double>(z[i]);
    penaltySum += std::fabs(fit.coefficients[j]);
  }
  std::vector<double> probability(samples_);
  return evaluateLoss(eta, probability) + fit.strength * penaltySum;
}

std::vector<LogisticFit> l1LogisticPath(const LogisticProblem& problem, const std::vector<double>& strengths) {
  L1LogisticSolver solver(problem);
  std::vector<LogisticFit> fits;
  fits.reserve(strengths.size());
  for (const double strength : strengths) fits.push_back(solver.solve(strength));
  return fits;
}

}  // namespace oblique
