/*
 * Checks the impurity functions of Criterion against values worked out by hand. Two parameterized
 * suites run tables of inputs through one shared test body each, and plain tests cover squared
 * error and a single gain value. Input with no weight or no data is expected to give zeros, not a
 * division by zero.
 */
#include <gtest/gtest.h>

#include "routers/criteria/criterion.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;

// Each inner vector holds one output's class totals. For {3, 1} the shares are 0.75 and 0.25, so
// Gini is 1 - 0.5625 - 0.0625 = 0.375; entropy uses base 2, so {1, 1} gives exactly 1.
struct ImpurityCase {
  Stats stats;
  double entropy;
  double gini;
};

class ImpurityTest : public ::testing::TestWithParam<ImpurityCase> {};

TEST_P(ImpurityTest, MatchesClosedForm) {
  EXPECT_DOUBLE_EQ(Criterion::entropy(GetParam().stats), GetParam().entropy);
  EXPECT_DOUBLE_EQ(Criterion::gini(GetParam().stats), GetParam().gini);
}

INSTANTIATE_TEST_SUITE_P(Criterion, ImpurityTest,
                         ::testing::Values(ImpurityCase{{{1, 1}}, 1.0, 0.5},
                                           ImpurityCase{{{2, 0}}, 0.0, 0.0},
                                           ImpurityCase{{{1, 1}, {1, 1}}, 2.0, 1.0},  // summed over outputs
                                           ImpurityCase{{{0, 0}}, 0.0, 0.0},
                                           ImpurityCase{{}, 0.0, 0.0},
                                           ImpurityCase{{{3, 1}}, 0.8112781244591328, 0.375},
                                           ImpurityCase{{{1, 1}, {2, 0}}, 1.0, 0.5},
                                           ImpurityCase{{{1, 1, 2}}, 1.5, 0.625}));

TEST(Criterion, SquaredErrorIsWeightedVariance) {
  // The entry is the sum and the sum of squares: 20 / 2 - (6 / 2)^2 = 1.
  EXPECT_DOUBLE_EQ(Criterion::squaredError({{6, 20}}, 2.0), 1.0);  // targets 2 and 4
  EXPECT_EQ(Criterion::squaredError({{6, 20}}, 0.0), 0.0);
  EXPECT_EQ(Criterion::squaredError({{5}}, 2.0), 0.0);  // a one-element entry contributes nothing
  EXPECT_DOUBLE_EQ(Criterion::squaredError({{6, 20}, {2, 2}}, 2.0), 1.0);
}

struct MedianCase {
  std::vector<float> values;
  std::vector<float> weights;
  AbsoluteErrorSummary expected;
};

class AbsoluteErrorTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(AbsoluteErrorTest, MatchesClosedForm) {
  const auto& c = GetParam();
  const AbsoluteErrorSummary got = Criterion::absoluteError(c.values, c.weights);
  EXPECT_DOUBLE_EQ(got.median, c.expected.median);
  EXPECT_DOUBLE_EQ(got.meanAbsDeviation, c.expected.meanAbsDeviation);
  EXPECT_DOUBLE_EQ(got.totalWeight, c.expected.totalWeight);
}

// The median is where the running weight passes half the total. For {1, 2, 10} it runs 1, 2, 5
// against 2.5, giving 10, and the mean deviation is (9 + 8) / 5.
INSTANTIATE_TEST_SUITE_P(
    Criterion, AbsoluteErrorTest,
    ::testing::Values(MedianCase{{1, 2, 3}, {1, 1, 1}, {2, 2.0 / 3.0, 3}},
                      MedianCase{{3, 1, 2}, {1, 1, 1}, {2, 2.0 / 3.0, 3}},  // any order
                      MedianCase{{1, 2}, {1, 1}, {1.5, 0.5, 2}},            // exactly half below
                      MedianCase{{1, 2}, {1, -1}, {0, 0, 0}},               // a negative weight
                      MedianCase{{1, 2}, {1}, {0, 0, 0}},                   // lengths differ
                      MedianCase{{}, {}, {0, 0, 0}},
                      MedianCase{{4, 9}, {0, 0}, {0, 0, 0}},
                      MedianCase{{1, 2, 10}, {1, 1, 3}, {10, 17.0 / 5.0, 5}}));

TEST(Criterion, GainAndHessian) { EXPECT_DOUBLE_EQ(Criterion::gainAndHessian({2.0f, 3.0f}, 1.0), 1.0); }

}  // namespace
