/*
 * Verifies the squared-error splitter, which scores a range from two running sums per output, the
 * weighted sum of the targets and of their squares. The statistics tests check those sums at the
 * root and as samples move from one side to the other. Later tests follow a root through
 * findBestSplit, makeChildren and predict, where the split has to be found before children can be
 * made. A randomised comparison with an exhaustive search closes the set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "routers/criteria/criterion.hpp"
#include "routers/regression/squared_error_splitter.hpp"
#include "routers/regression/regression_fixture.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;

// wL * score + wR * score of every boundary of the root, the statistics moved
// across one sample at a time through the splitter's own hooks.
std::vector<double> boundaryObjectives(SquaredErrorSplitter& splitter) {
  const UnivariateSplitCandidate root = splitter.makeRoot();
  Stats right = splitter.getStats(root);
  Stats left = splitter.makeEmptyStats();
  std::vector<double> objectives;
  // Stopping before root.end keeps at least one sample on the right side.
  for (unsigned long long p = root.start; p < root.end; ++p) {
    // The sample has to move before scoring, because boundary p puts sample p on the left.
    splitter.moveSample(right, left, p);
    // weightPrefix[p + 1] is the total weight of samples 0 to p. The root starts at 0, so nothing
    // needs subtracting.
    const double wL = splitter.weightPrefix[p + 1];
    const double wR = root.weight - wL;
    objectives.push_back(wL * splitter.score(left, 0, p) + wR * splitter.score(right, p + 1, root.end));
  }
  return objectives;
}

TEST(SquaredErrorSplitter, RootHoldsTheMomentsOfEveryOutput) {
  SortedRegressionData data({1, 2, 3}, arma::Mat<float>{{1, 2, 6}, {-1, 0, 1}}, {1, 2, 3});
  SquaredErrorSplitter splitter(data.values, data.weights, data.y);
  const UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(root.depth, 0u);
  EXPECT_EQ(root.start, 0u);
  EXPECT_EQ(root.end, 2u);
  EXPECT_EQ(root.numSamples, 3u);
  EXPECT_EQ(root.weight, 6.0);
  EXPECT_EQ(root.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(root.improvement, 0.0);
  // With weights 1, 2 and 3 the first output gives 1 + 4 + 18 = 23 and 1 + 8 + 108 = 117.
  EXPECT_EQ(splitter.getStats(root), (Stats{{23, 117}, {2, 4}}));
  // Weighted variances: 117/6 - (23/6)^2 and 4/6 - (2/6)^2.
  EXPECT_DOUBLE_EQ(root.impurity, 117.0 / 6 - 23.0 * 23 / 36 + 4.0 / 6 - 4.0 / 36);
  EXPECT_EQ(splitter.makeEmptyStats(), (Stats{{0, 0}, {0, 0}}));
}

TEST(SquaredErrorSplitter, MoveSampleShiftsBothMoments) {
  SortedRegressionData data({1, 2}, arma::Mat<float>{{3, 0.1f}}, {2, 0.3f});
  SquaredErrorSplitter splitter(data.values, data.weights, data.y);
  Stats from{{10, 20}};
  Stats to{{1, 1}};
  // Sample 0 has weight 2 and target 3, so 2 * 3 = 6 and 2 * 9 = 18 leave one side and arrive on
  // the other.
  splitter.moveSample(from, to, 0);
  EXPECT_EQ(from, (Stats{{4, 2}}));
  EXPECT_EQ(to, (Stats{{7, 19}}));
  // The second moment is fused: d * t is not rounded before it is added.
  const double t = 0.1f;
  // Widening before multiplying keeps d exact: the product of two 24-bit float significands fits
  // in a double. Multiplying by t once more may not fit, which is where fusing matters.
  const double d = static_cast<double>(0.3f) * t;
  splitter.moveSample(from, to, 1);
  // The comparison is exact on purpose: a separate multiply and add could differ in the last bit.
  EXPECT_EQ(to[0][1], std::fma(d, t, 19.0));
  EXPECT_EQ(from[0][1], std::fma(-d, t, 2.0));
  EXPECT_THROW(splitter.moveSample(from, to, 2), std::logic_error);  // the matrix library's bounds check
}

TEST(SquaredErrorSplitter, WorkedExampleSplitsBeforeTheOutlier) {
  SortedRegressionData data({1, 2, 3, 4}, arma::Mat<float>{{1, 2, 3, 10}});
  SquaredErrorSplitter splitter(data.values, data.weights, data.y);
  // At p = 0 the right side {2, 3, 10} has mean 5 and squared errors 9 + 4 + 25 = 38. At p = 1 the
  // sides add 0.5 and 24.5, and at p = 2 only {1, 2, 3} adds its 2.
  EXPECT_EQ(boundaryObjectives(splitter), (std::vector<double>{38, 25, 2}));

  UnivariateSplitCandidate root = splitter.makeRoot();
  // About the mean 4 the squared errors are 9 + 4 + 1 + 36 = 50, divided by the weight 4.
  EXPECT_EQ(root.impurity, 12.5);
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_EQ(root.leftEnd, 2u);
  EXPECT_EQ(root.threshold, 3.5);
  EXPECT_DOUBLE_EQ(root.leftImpurity, 2.0 / 3);
  EXPECT_EQ(root.rightImpurity, 0.0);
  EXPECT_DOUBLE_EQ(root.improvement, 12.5 - 0.5);
  const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(root);
  EXPECT_EQ(splitter.getStats(children[0]), (Stats{{6, 14}}));
  EXPECT_EQ(splitter.getStats(children[1]), (Stats{{10, 100}}));
  EXPECT_EQ(splitter.predict(children[0]), std::vector<float>{2});
  EXPECT_EQ(splitter.predict(children[1]), std::vector<float>{10});
}

TEST(SquaredErrorSplitter, LeafPredictsTheWeightedMeanPerOutput) {
  SortedRegressionData equal({1, 2}, arma::Mat<float>{{1, 3}});
  SquaredErrorSplitter splitter(equal.values, equal.weights, equal.y);
  EXPECT_EQ(splitter.predict(splitter.makeRoot()), std::vector<float>{2});

  SortedRegressionData weighted({1, 2}, arma::Mat<float>{{1, 3}, {-4, 8}}, {3, 1});
  SquaredErrorSplitter weightedSplitter(weighted.values, weighted.weights, weighted.y);
  // The means are (3 * 1 + 1 * 3) / 4 = 1.5 and (3 * -4 + 1 * 8) / 4 = -1.
  EXPECT_EQ(weightedSplitter.predict(weightedSplitter.makeRoot()), (std::vector<float>{1.5f, -1}));
}

TEST(SquaredErrorSplitter, NodeWithoutWeightHasNoPrediction) {
  SortedRegressionData data({1, 2}, arma::Mat<float>{{1, 3}}, {0, 0});
  SquaredErrorSplitter splitter(data.values, data.weights, data.y);
  const UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(root.weight, 0.0);
  EXPECT_EQ(root.impurity, 0.0);
  // The impurity of a weightless node is defined as 0, but a mean is not, so predict throws.
  // Callers must expect this once a leaf holds nothing but zero weights.
  EXPECT_EQ(messageOf([&] { splitter.predict(root); }),
            "Not possible to have a partition of weight 0 for a decision tree");
}

TEST(SquaredErrorSplitter, EmptyRangeScoresZero) {
  SortedRegressionData data({1, 2}, arma::Mat<float>{{1, 3}});
  SquaredErrorSplitter splitter(data.values, data.weights, data.y);
  // With inclusive ends, start 1 and end 0 describe an empty range. The score is then 0 whatever
  // moments are passed; over both samples the same moments give 10/2 - (4/2)² = 1.
  EXPECT_EQ(splitter.score(Stats{{4, 10}}, 1, 0), 0.0);
  EXPECT_EQ(splitter.score(Stats{{4, 10}}, 0, 1), 1.0);
}

// Integer targets and weights keep every moment exact, so the splitter must
// find the very boundary, and the very errors, of the exhaustive search.
TEST(SquaredErrorSplitter, ChoosesTheBoundaryOfAnExhaustiveSearch) {
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 600; ++trial) {
    const arma::uword outputs = 1 + trial % 3;
    const SortedRegressionData data = randomSortedData(rng, outputs);
    const unsigned long long minSamplesLeaf = 1 + trial % 4;
    const auto errorOf = [&](unsigned long long first, unsigned long long last) {
      // The moments are summed afresh for each range, so the reference shares no running sums with
      // the splitter under test.
      Stats moments(outputs, std::vector<double>(2, 0.0));
      double weight = 0.0;
      for (arma::uword o = 0; o < outputs; ++o) {
        const Side side = sideOf(data, o, first, last);
        for (std::size_t i = 0; i < side.targets.size(); ++i) {
          const double wt = static_cast<double>(side.weights[i]) * side.targets[i];
          moments[o][0] += wt;
          moments[o][1] += wt * side.targets[i];
        }
        weight = side.weight;
      }
      // The criterion returns an error per unit of weight. Multiplying by the weight makes the two
      // sides of a boundary addable.
      return weight * Criterion::squaredError(moments, weight);
    };
    const unsigned long long last = data.values.n_elem - 1;
    const BruteForceSplit expected = bruteForceSplit(
        data, minSamplesLeaf, [&](unsigned long long p) { return errorOf(0, p) + errorOf(p + 1, last); });

    SquaredErrorSplitter splitter(data.values, data.weights, data.y);
    UnivariateSplitCandidate root = splitter.makeRoot();
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << data.values.n_elem << " samples");
    ASSERT_EQ(splitter.findBestSplit(root, minSamplesLeaf), expected.found);
    if (!expected.found) continue;
    // Demanding the same index also means that both searches must settle ties between equal
    // boundaries alike.
    EXPECT_EQ(root.leftEnd, expected.leftEnd);
    EXPECT_EQ(root.leftWeight * root.leftImpurity + root.rightWeight * root.rightImpurity, expected.objective);
  }
}

}  // namespace
