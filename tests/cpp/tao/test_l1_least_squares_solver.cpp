#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "routers/oblique/l1_path.hpp"
#include "tao/l1_least_squares_solver.hpp"

namespace {

using Samples = std::vector<unsigned long long>;

// Rows of X (columns per sample) on very different scales, one with missing
// values, one constant; weighted targets that depend on three of them.
struct Leaf {
  arma::Mat<float> X;
  Samples samples;
  std::vector<double> weights;  // summing to 1
  std::vector<double> targets;  // centred under the weights, unit spread
};

Leaf makeLeaf(arma::uword n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.2, 3.0);
  const std::vector<double> scales = {0.01, 1.0, 100.0, 1.0, 10.0, 1.0};
  Leaf leaf{arma::Mat<float>(scales.size(), n), Samples(n), std::vector<double>(n), std::vector<double>(n)};
  std::iota(leaf.samples.begin(), leaf.samples.end(), 0ULL);
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    std::vector<double> z(scales.size());
    for (std::size_t j = 0; j < scales.size(); ++j) {
      z[j] = normal(rng);
      leaf.X(j, i) = static_cast<float>(scales[j] * z[j] + 2.0);
    }
    leaf.X(5, i) = 7.0f;  // constant: never a column
    if (i % 17 == 0) leaf.X(1, i) = std::numeric_limits<float>::quiet_NaN();
    leaf.targets[i] = z[0] - 0.7 * z[1] + 0.4 * z[2] + 0.05 * z[3] + 0.5 * normal(rng);
    leaf.weights[i] = uniform(rng);
    total += leaf.weights[i];
  }
  double mean = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    leaf.weights[i] /= total;
    mean += leaf.weights[i] * leaf.targets[i];
  }
  double squares = 0.0;
  for (arma::uword i = 0; i < n; ++i) squares += leaf.weights[i] * (leaf.targets[i] - mean) * (leaf.targets[i] - mean);
  for (double& t : leaf.targets) t = (t - mean) / std::sqrt(squares);
  return leaf;
}

// The standardised value of sample i in design column j, computed here.
double z(const tao::LeafDesign& design, const Leaf& leaf, std::size_t i, std::size_t j) {
  const oblique::Standardisation& s = design.standardisation();
  return s.standardised(j, leaf.X(s.rows[j], leaf.samples[i]));
}

// The optimality conditions and the residual share, checked with sums taken
// here in plain double loops over the rows.
void expectOptimal(const tao::LeafDesign& design, const Leaf& leaf, const std::vector<double>& c, double strength,
                   double reportedShare) {
  const std::size_t n = leaf.samples.size();
  std::vector<double> residual(n);
  double share = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double fit = 0.0;
    for (std::size_t j = 0; j < c.size(); ++j) fit += c[j] * z(design, leaf, i, j);
    residual[i] = leaf.targets[i] - fit;
    share += leaf.weights[i] * residual[i] * residual[i];
  }
  EXPECT_NEAR(reportedShare, share, 1e-12);
  for (std::size_t j = 0; j < c.size(); ++j) {
    double g = 0.0;
    for (std::size_t i = 0; i < n; ++i) g += leaf.weights[i] * z(design, leaf, i, j) * residual[i];
    if (c[j] == 0.0) {
      EXPECT_LE(std::fabs(g), strength + 1e-8) << "column " << j;
    } else {
      EXPECT_NEAR(g, std::copysign(strength, c[j]), 1e-8) << "column " << j;
    }
  }
}

TEST(L1LeastSquaresSolver, EveryPointOfThePathIsOptimalDownToTheUnpenalisedFit) {
  const Leaf leaf = makeLeaf(500, 1);
  tao::LeafDesign design(leaf.X, leaf.samples, leaf.weights);
  ASSERT_EQ(design.columns(), 5u);  // the constant row is left out
  tao::L1LeastSquaresSolver solver(design, leaf.targets);
  std::vector<double> strengths = oblique::geometricStrengths(solver.maxStrength(), 12, 1e-3);
  strengths.push_back(0.0);
  std::vector<std::size_t> nonZeros;
  for (const double strength : strengths) {
    const std::vector<double> c = solver.solve(strength);
    nonZeros.push_back(c.size() - std::count(c.begin(), c.end(), 0.0));
    expectOptimal(design, leaf, c, strength, solver.residualShare());
  }
  EXPECT_EQ(nonZeros.front(), 0u);
  EXPECT_EQ(nonZeros.back(), 5u);
}

// Warm starts are a shortcut: each point must be the solution a solve from
// zero gives.
TEST(L1LeastSquaresSolver, WarmStartsReachTheColdStartSolution) {
  const Leaf leaf = makeLeaf(300, 2);
  tao::LeafDesign design(leaf.X, leaf.samples, leaf.weights);
  tao::L1LeastSquaresSolver warm(design, leaf.targets);
  for (const double strength : oblique::geometricStrengths(warm.maxStrength(), 15, 1e-4)) {
    const std::vector<double> fromPath = warm.solve(strength);
    tao::L1LeastSquaresSolver cold(design, leaf.targets);
    const std::vector<double> fresh = cold.solve(strength);
    for (std::size_t j = 0; j < fresh.size(); ++j) EXPECT_NEAR(fromPath[j], fresh[j], 1e-8) << "strength " << strength;
  }
}

// Two copies of one column: the unpenalised problem has many solutions; the
// solve still ends at one, with the copies' sum as a single column would have it.
TEST(L1LeastSquaresSolver, CollinearColumnsShareTheirWeight) {
  Leaf leaf = makeLeaf(200, 3);
  leaf.X.row(3) = leaf.X.row(1);
  leaf.X.row(3).replace(std::numeric_limits<float>::quiet_NaN(), 2.0f);
  leaf.X.row(1) = leaf.X.row(3);
  tao::LeafDesign design(leaf.X, leaf.samples, leaf.weights);
  tao::L1LeastSquaresSolver solver(design, leaf.targets);
  const std::vector<double> c = solver.solve(0.0);
  for (const double value : c) EXPECT_TRUE(std::isfinite(value));
  expectOptimal(design, leaf, c, 0.0, solver.residualShare());
}

}  // namespace
