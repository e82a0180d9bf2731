#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "routers/oblique/l1_logistic_solver.hpp"
#include "routers/oblique/oblique_candidates.hpp"

namespace {

using oblique::LogisticFit;
using oblique::LogisticProblem;
using Rows = std::vector<unsigned long long>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A care set of `samples` training rows over `features` rows of X, labelled
// by a hyperplane whose weights fall off with the row (row f weighs
// 2^-f, so a path lets the rows in one by one) plus label noise, with
// uneven weights. Rows get very different scales.
struct CareSet {
  arma::Mat<float> X;
  arma::Row<unsigned long> labels;
  arma::Row<float> weights;
  Rows rows;
};

CareSet makeCareSet(arma::uword samples, arma::uword features, unsigned seed, float noise = 0.3f) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.5f, 2.0f);
  CareSet care{arma::Mat<float>(features, samples), arma::Row<unsigned long>(samples), arma::Row<float>(samples), {}};
  for (arma::uword i = 0; i < samples; ++i) {
    float margin = 0.0f;
    for (arma::uword f = 0; f < features; ++f) {
      const float z = normal(rng);
      margin += std::ldexp(z, -static_cast<int>(f));
      care.X(f, i) = z * std::pow(10.0f, static_cast<float>(f % 3) * 2.0f - 2.0f) + 5.0f;
    }
    care.labels[i] = margin + noise * normal(rng) > 0.0f ? 1 : 0;
    care.weights[i] = uniform(rng);
  }
  for (arma::uword f = 0; f < features; ++f) care.rows.push_back(f);
  return care;
}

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

// Warm starts and the strong rule are shortcuts: each point must match a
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

TEST(ObliqueSolver, SeparableLabelsStayBounded) {
  CareSet care = makeCareSet(200, 3, 3, 0.0f);
  const LogisticProblem problem = oblique::standardisedProblem(care.X, care.labels, care.weights, care.rows);
  oblique::L1LogisticSolver solver(problem);
  const LogisticFit fit = solver.solve(solver.maxStrength() * 1e-4);
  for (const double c : fit.coefficients) EXPECT_TRUE(std::isfinite(c));
  expectOptimal(problem, fit, 1e-6);
}

TEST(ObliqueCandidates, GrowTheirSupportAlongThePathAndSeparateInInputUnits) {
  const CareSet care = makeCareSet(600, 5, 4, 0.0f);
  const auto routers = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  ASSERT_FALSE(routers.empty());
  EXPECT_EQ(routers.front()->rows(), Rows{0});
  for (std::size_t k = 1; k < routers.size(); ++k) {
    EXPECT_GE(routers[k]->rows().size(), routers[k - 1]->rows().size());
  }
  EXPECT_EQ(routers.back()->rows(), (Rows{0, 1, 2, 3, 4}));

  // The labels follow a hyperplane exactly, and the rows have scales from
  // 0.01 to 100: the least penalised router must still separate nearly all
  // training rows, which it only does with its weights in input units.
  ObliqueClassificationDiscretizer& last = *routers.back();
  arma::Col<unsigned long long> features(last.rows());
  last.Train(care.X, features, arma::Mat<unsigned long>(care.labels), {2}, 1, 0.0, 0, 0, care.weights);
  const auto& stats = last.leafStats;
  const double wrong = stats[0][0][1] + stats[1][0][0];
  EXPECT_LT(wrong, 0.02 * arma::accu(care.weights));
  EXPECT_EQ(last.leafNumSamples()[ObliqueClassificationDiscretizer::kMissingBin], 0u);
}

TEST(ObliqueCandidates, AreDeterministicAndDistinct) {
  CareSet care = makeCareSet(300, 6, 5);
  care.X.row(2).fill(3.0f);  // constant: never enters
  care.X(4, 7) = kNaN;
  const auto first = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  const auto second = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k]->rows(), second[k]->rows());
    EXPECT_EQ(first[k]->weights(), second[k]->weights());
    EXPECT_EQ(first[k]->bias(), second[k]->bias());
    EXPECT_EQ(first[k]->spreads(), second[k]->spreads());
    for (const unsigned long long row : first[k]->rows()) EXPECT_NE(row, 2u);
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      EXPECT_FALSE(first[k]->rows() == first[earlier]->rows() && first[k]->weights() == first[earlier]->weights());
    }
  }
}

TEST(ObliqueCandidates, NoneWithoutTwoLabelsOrAVaryingRow) {
  const CareSet care = makeCareSet(50, 3, 6);
  const arma::Row<unsigned long> oneLabel(50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(care.X, oneLabel, care.weights, care.rows).empty());
  arma::Row<float> weightOnOneLabel = care.weights;
  weightOnOneLabel.elem(arma::find(care.labels == 0)).zeros();
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, weightOnOneLabel, care.rows).empty());
  const arma::Mat<float> constant(3, 50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(constant, care.labels, care.weights, care.rows).empty());
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, care.weights, {}).empty());
}

}  // namespace
