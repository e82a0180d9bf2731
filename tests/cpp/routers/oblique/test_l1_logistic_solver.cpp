#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "routers/oblique/care_sets.hpp"
#include "routers/oblique/l1_logistic_solver.hpp"

namespace {

using oblique::LogisticFit;
using oblique::LogisticProblem;
using oblique_care_sets::CareSet;
using oblique_care_sets::makeCareSet;
using Rows = std::vector<unsigned long long>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

unsigned nonZeros(const LogisticFit& fit) {
  unsigned count = 0;
  for (const double c : fit.coefficients) count += c != 0.0;
  return count;
}

// The optimality conditions, checked with gradients computed here in plain
// double loops: |g_j| <= strength at a zero coefficient, g_j = -strength *
// sign(c_j) elsewhere, and a zero intercept gradient.
void expectOptimal(const LogisticProblem& problem, const LogisticFit& fit, double tolerance) {
  const arma::uword n = problem.design.n_rows;
  std::vector<double> residual(n);
  double interceptGradient = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    double eta = fit.intercept;
    for (arma::uword j = 0; j < problem.design.n_cols; ++j) eta += fit.coefficients[j] * problem.design(i, j);
    residual[i] = problem.weights[i] * (1.0 / (1.0 + std::exp(-eta)) - problem.labels[i]);
    interceptGradient += residual[i];
  }
  EXPECT_NEAR(interceptGradient, 0.0, tolerance);
  for (arma::uword j = 0; j < problem.design.n_cols; ++j) {
    double g = 0.0;
    for (arma::uword i = 0; i < n; ++i) g += residual[i] * problem.design(i, j);
    const double c = fit.coefficients[j];
    if (c == 0.0) {
      EXPECT_LE(std::fabs(g), fit.strength + tolerance) << "column " << j;
    } else {
      EXPECT_NEAR(g, -std::copysign(fit.strength, c), tolerance) << "column " << j;
    }
  }
}

TEST(ObliqueProblem, StandardisesOverTheCareSetAndImputesTheMean) {
  // Row 0: 1, 3, missing, 3 with weights 1, 1, 2, 2 -> mean 2.5 over the
  // finite values; spread sqrt((1 * 2.25 + 3 * 0.25) / 6) = sqrt(0.5).
  // Row 1 is constant and row 2 has no finite value: neither enters.
  const arma::Mat<float> X = {{1, 3, kNaN, 3}, {7, 7, 7, 7}, {kNaN, kNaN, kNaN, kNaN}};
  const LogisticProblem problem = oblique::standardisedProblem(X, {0, 1, 0, 1}, {1, 1, 2, 2}, {2, 1, 0});
  EXPECT_EQ(problem.rows, Rows{0});
  EXPECT_DOUBLE_EQ(problem.means.at(0), 2.5);
  EXPECT_DOUBLE_EQ(problem.spreads.at(0), std::sqrt(0.5));
  const float unit = static_cast<float>(1.0 / std::sqrt(0.5));
  EXPECT_TRUE(arma::approx_equal(problem.design.col(0), arma::Col<float>{-1.5f * unit, 0.5f * unit, 0.0f, 0.5f * unit},
                                 "absdiff", 1e-6f));
  EXPECT_EQ(problem.weights, (std::vector<double>{1.0 / 6, 1.0 / 6, 2.0 / 6, 2.0 / 6}));

  // Back in input units: w = c / spread, b = intercept - sum w * mean.
  LogisticProblem twoRows;
  twoRows.means = {1.0, -2.0};
  twoRows.spreads = {2.0, 0.5};
  const std::vector<double> weights = twoRows.inputWeights({1.0, 3.0});
  EXPECT_EQ(weights, (std::vector<double>{0.5, 6.0}));
  EXPECT_DOUBLE_EQ(twoRows.inputBias(0.5, weights), 12.0);
}

TEST(ObliqueSolver, PathStartsAtZeroAndEveryPointIsOptimal) {
  const CareSet care = makeCareSet(600, 5, 1);
  const LogisticProblem problem = oblique::standardisedProblem(care.X, care.labels, care.weights, care.rows);
  oblique::L1LogisticSolver solver(problem);
  const std::vector<double> strengths = oblique::geometricStrengths(solver.maxStrength(), 12, 1e-3);
  const std::vector<LogisticFit> path = oblique::l1LogisticPath(problem, strengths);
  ASSERT_EQ(path.size(), 12u);
  EXPECT_EQ(nonZeros(path.front()), 0u);
  EXPECT_EQ(nonZeros(path.back()), 5u);
  for (std::size_t k = 1; k < path.size(); ++k) {
    EXPECT_GE(nonZeros(path[k]), nonZeros(path[k - 1])) << "point " << k;
    expectOptimal(problem, path[k], 2e-7);
  }
}

// Warm starts and screening are shortcuts: each point must match a
// solve of its strength from the intercept-only model.
TEST(ObliqueSolver, WarmStartsReachTheColdStartObjective) {
  const CareSet care = makeCareSet(400, 8, 2);
  const LogisticProblem problem = oblique::standardisedProblem(care.X, care.labels, care.weights, care.rows);
  oblique::L1LogisticSolver warm(problem);
  for (const double strength : oblique::geometricStrengths(warm.maxStrength(), 15, 1e-4)) {
    const LogisticFit fromPath = warm.solve(strength);
    oblique::L1LogisticSolver cold(problem);
    const LogisticFit fresh = cold.solve(strength);
    EXPECT_NEAR(warm.objective(fromPath), cold.objective(fresh), 1e-10) << "strength " << strength;
  }
}

// Screening is a shortcut: the screened path must reach the objective of the
// plain one at every point, on fine paths and on coarse ones. This runs many
// small problems whose columns share two factors, where the optimality check
// after a solve now and then has to bring a left-out column in.
TEST(ObliqueSolver, ScreeningMatchesThePlainPath) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const arma::uword n = 40;
    const arma::uword p = 30;
    arma::Mat<float> X(p, n);
    arma::Row<unsigned long> labels(n);
    for (arma::uword i = 0; i < n; ++i) {
      const float factors[2] = {normal(rng), normal(rng)};
      for (arma::uword j = 0; j < p; ++j) X(j, i) = 0.9f * factors[j % 2] + normal(rng);
      labels[i] = X(0, i) - X(1, i) + 0.5f * X(2, i) - X(5, i) + normal(rng) > 0.0f ? 1 : 0;
    }
    Rows rows(p);
    std::iota(rows.begin(), rows.end(), 0);
    const LogisticProblem problem = oblique::standardisedProblem(X, labels, {}, rows);
    if (!problem.hasBothLabels()) continue;
    for (const unsigned points : {20u, 6u}) {
      oblique::L1LogisticSolver screened(problem);
      oblique::L1LogisticSolver plain(problem, false);
      for (const double strength : oblique::geometricStrengths(screened.maxStrength(), points, 1e-2)) {
        const LogisticFit a = screened.solve(strength);
        const LogisticFit b = plain.solve(strength);
        ASSERT_NEAR(screened.objective(a), plain.objective(b), 1e-9)
            << "seed " << seed << ", " << points << " points, strength " << strength;
      }
    }
  }
}

TEST(ObliqueSolver, SeparableLabelsStayBounded) {
  CareSet care = makeCareSet(200, 3, 3, 0.0f);
  const LogisticProblem problem = oblique::standardisedProblem(care.X, care.labels, care.weights, care.rows);
  oblique::L1LogisticSolver solver(problem);
  const LogisticFit fit = solver.solve(solver.maxStrength() * 1e-4);
  for (const double c : fit.coefficients) EXPECT_TRUE(std::isfinite(c));
  expectOptimal(problem, fit, 1e-6);
}

}  // namespace
