#include "routers/oblique/l1_logistic_solver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace oblique {

namespace {

// Largest violation of the optimality conditions a solution may keep.
// Gradients are of order one at most: the weights sum to 1 and every column
// has unit spread.
constexpr double kGradientTolerance = 1e-8;
constexpr unsigned kMaxNewtonSteps = 100;  // per solve
// Coordinate descent on the quadratic model stops once no coordinate moves
// the model by more than this, or after this many sweeps.
constexpr double kSweepTolerance = 1e-16;
constexpr unsigned kMaxSweeps = 500;
// Added to the model's diagonal, so that a direction without curvature
// (every sample far from the boundary) takes a finite step.
constexpr double kRidge = 1e-12;
// Backtracking: a step must achieve this share of the decrease the model
// predicts; it is halved at most kMaxHalvings times.
constexpr double kSufficientDecrease = 0.01;
constexpr unsigned kMaxHalvings = 30;

// Single-precision sums are formed in kLanes independent lanes (which the
// compiler turns into vector instructions) over blocks of kBlock samples,
// and the blocks are summed in double, so the rounding error stays that of
// one block while the order of every sum is fixed.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kBlock = 256;

template <typename Term>
double laneSum(std::size_t n, Term term) {
  double total = 0.0;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    float lanes[kLanes] = {};
    std::size_t i = start;
    for (; i + kLanes <= end; i += kLanes) {
      for (std::size_t k = 0; k < kLanes; ++k) lanes[k] += term(i + k);
    }
    for (; i < end; ++i) lanes[0] += term(i);
    for (const float lane : lanes) total += lane;
  }
  return total;
}

// sum_i a_i b_i in double, in four lanes.
double mixedDot(const double* a, const float* b, std::size_t n) {
  double lanes[4] = {};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k] += a[i + k] * static_cast<double>(b[i + k]);
  }
  for (; i < n; ++i) lanes[0] += a[i] * static_cast<double>(b[i]);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

double softThreshold(double value, double threshold) {
  if (value > threshold) return value - threshold;
  if (value < -threshold) return value + threshold;
  return 0.0;
}

}  // namespace

L1LogisticSolver::L1LogisticSolver(const LogisticProblem& problem)
    : problem_(problem),
      samples_(problem.design.n_rows),
      columns_(problem.design.n_cols),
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
  std::fill(eta_.begin(), eta_.end(), intercept_);
  loss_ = evaluateLoss(eta_, probability_);
  refreshResiduals();
  for (std::size_t j = 0; j < columns_; ++j) {
    gradient_[j] = columnGradient(j);
    maxStrength_ = std::max(maxStrength_, std::fabs(gradient_[j]));
  }
  lastStrength_ = maxStrength_;
}

// log(1 + exp(eta)) - y eta is log(1 + exp(t)) with t = eta for label 0 and
// -eta for label 1, written so that neither exp overflows nor the
// difference cancels.
double L1LogisticSolver::evaluateLoss(const std::vector<double>& eta, std::vector<double>& probability) const {
  const std::vector<double>& weights = problem_.weights;
  const std::vector<double>& labels = problem_.labels;
  double loss = 0.0;
  for (std::size_t i = 0; i < samples_; ++i) {
    const double e = std::exp(-std::fabs(eta[i]));
    probability[i] = eta[i] >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
    const double t = labels[i] > 0.0 ? -eta[i] : eta[i];
    loss += weights[i] * (std::max(t, 0.0) + std::log1p(e));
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

double L1LogisticSolver::columnGradient(std::size_t column) const {
  return mixedDot(residual_.data(), problem_.design.colptr(column), samples_);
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
  for (const std::size_t j : working) {
    const double g = columnGradient(j);
    gradient_[j] = g;
    const double c = coefficients_[j];
    const double v = c != 0.0 ? std::fabs(g + std::copysign(strength, c)) : std::max(std::fabs(g) - strength, 0.0);
    violation = std::max(violation, v);
  }
  return violation;
}

bool L1LogisticSolver::addViolators(std::vector<std::size_t>& working, double strength) {
  const std::size_t before = working.size();
  for (std::size_t j = 0; j < columns_; ++j) {
    if (std::binary_search(working.begin(), working.begin() + before, j)) continue;
    gradient_[j] = columnGradient(j);
    if (std::fabs(gradient_[j]) - strength > kGradientTolerance) working.push_back(j);
  }
  std::sort(working.begin(), working.end());
  return working.size() > before;
}

// The sequential strong rule: a column whose gradient at the previous
// strength lies below 2 * strength - previous strength is likely to stay at
// zero. Columns already away from zero stay in.
std::vector<std::size_t> L1LogisticSolver::initialWorkingSet(double strength) const {
  std::vector<std::size_t> working;
  const double bound = 2.0 * strength - lastStrength_;
  for (std::size_t j = 0; j < columns_; ++j) {
    if (coefficients_[j] != 0.0 || std::fabs(gradient_[j]) >= bound) working.push_back(j);
  }
  return working;
}

// Row-major (m x m), m = working columns + 1; index 0 is the intercept.
std::vector<double> L1LogisticSolver::curvatureMatrix(const std::vector<std::size_t>& working) const {
  const std::size_t m = working.size() + 1;
  std::vector<double> matrix(m * m);
  const float* h = curvature_.data();
  matrix[0] = laneSum(samples_, [h](std::size_t i) { return h[i]; });
  std::vector<float> weighted(samples_);
  for (std::size_t a = 0; a < working.size(); ++a) {
    const float* za = problem_.design.colptr(working[a]);
    for (std::size_t i = 0; i < samples_; ++i) weighted[i] = h[i] * za[i];
    const float* wa = weighted.data();
    matrix[a + 1] = matrix[(a + 1) * m] = laneSum(samples_, [wa](std::size_t i) { return wa[i]; });
    for (std::size_t b = a; b < working.size(); ++b) {
      const float* zb = problem_.design.colptr(working[b]);
      matrix[(a + 1) * m + b + 1] = matrix[(b + 1) * m + a + 1] =
          laneSum(samples_, [wa, zb](std::size_t i) { return wa[i] * zb[i]; });
    }
  }
  return matrix;
}

bool L1LogisticSolver::newtonStep(const std::vector<std::size_t>& working, double strength) {
  const std::size_t m = working.size() + 1;
  const std::vector<double> matrix = curvatureMatrix(working);
  std::vector<double> gradient(m);
  std::vector<double> start(m);
  gradient[0] = interceptGradient_;
  start[0] = intercept_;
  for (std::size_t a = 0; a < working.size(); ++a) {
    gradient[a + 1] = gradient_[working[a]];
    start[a + 1] = coefficients_[working[a]];
  }

  // Coordinate descent on gradient.d + d'Hd/2 + strength * |start + d|_1
  // (intercept unpenalised); x = start + d, and Hd is kept up to date.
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
  }

  // The decrease the model predicts for the whole step; not negative means
  // the current point already minimises the model.
  double predicted = 0.0;
  for (std::size_t k = 0; k < m; ++k) predicted += gradient[k] * (x[k] - start[k]);
  for (std::size_t k = 1; k < m; ++k) predicted += strength * (std::fabs(x[k]) - std::fabs(start[k]));
  if (!(predicted < 0.0)) return false;

  std::fill(step_.begin(), step_.end(), x[0] - start[0]);
  for (std::size_t a = 0; a < working.size(); ++a) {
    const double d = x[a + 1] - start[a + 1];
    if (d == 0.0) continue;
    const float* z = problem_.design.colptr(working[a]);
    for (std::size_t i = 0; i < samples_; ++i) step_[i] += d * static_cast<double>(z[i]);
  }

  const double current = loss_ + penalty(strength);
  std::vector<double> trial(m);
  double t = 1.0;
  for (unsigned halving = 0; halving <= kMaxHalvings; ++halving, t *= 0.5) {
    for (std::size_t i = 0; i < samples_; ++i) trialEta_[i] = eta_[i] + t * step_[i];
    const double trialLoss = evaluateLoss(trialEta_, trialProbability_);
    double trialPenalty = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      trial[k] = halving == 0 ? x[k] : start[k] + t * (x[k] - start[k]);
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
    if (workingViolation(working, strength) <= kGradientTolerance) {
      if (!addViolators(working, strength)) {
        everyGradientCurrent = true;
        break;
      }
      continue;
    }
    if (!newtonStep(working, strength)) break;
  }
  if (!everyGradientCurrent) {
    for (std::size_t j = 0; j < columns_; ++j) gradient_[j] = columnGradient(j);
  }
  lastStrength_ = strength;
  return {strength, intercept_, coefficients_};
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

std::vector<double> geometricStrengths(double largest, unsigned count, double smallestRatio) {
  std::vector<double> strengths;
  for (unsigned k = 0; k < count; ++k) {
    const double exponent = count == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(count - 1);
    strengths.push_back(largest * std::pow(smallestRatio, exponent));
  }
  return strengths;
}

}  // namespace oblique
