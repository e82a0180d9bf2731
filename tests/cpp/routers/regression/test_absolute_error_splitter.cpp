/*
 * Pins down how the absolute-error splitter scores, splits and predicts, first on small
 * hand-worked data and then against a brute-force search. A test builds sorted data, constructs
 * the splitter over its values, weights and targets, and takes a root from makeRoot. findBestSplit
 * writes the chosen boundary into that same candidate, so makeChildren and predict have to come
 * after it. Scores depend on the sample range alone, which is why the statistics passed along can
 * be empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "routers/criteria/criterion.hpp"
#include "routers/regression/absolute_error_splitter.hpp"
#include "routers/regression/regression_fixture.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;

// Both ends are inclusive, so node(1, 2) holds 2 - 1 + 1 = 2 samples. Weight and impurity are not
// filled in here, so use it just for calls that work from the range.
UnivariateSplitCandidate node(unsigned long long start, unsigned long long end) {
  UnivariateSplitCandidate candidate;
  candidate.start = start;
  candidate.end = end;
  candidate.numSamples = end - start + 1;
  return candidate;
}

TEST(AbsoluteErrorSplitter, WorkedExampleSplitsBeforeTheOutlier) {
  SortedRegressionData data({1, 2, 3, 4}, arma::Mat<float>{{1, 2, 3, 10}});
  AbsoluteErrorSplitter splitter(data.values, data.weights, data.y);
  const Stats unused;
  std::vector<double> objectives;
  for (unsigned long long p = 0; p < 3; ++p) {
    // Unit weights let sample counts stand in for weights. At p = 2 the left side {1, 2, 3}
    // deviates by 2/3 on average about 2, giving 3 * 2/3 = 2, and {10} adds 0. At p = 0 the right
    // side {2, 3, 10} about 3 gives 1 + 0 + 7 = 8.
    objectives.push_back((p + 1) * splitter.score(unused, 0, p) + (3 - p) * splitter.score(unused, p + 1, 3));
  }
  EXPECT_EQ(objectives, (std::vector<double>{8, 8, 2}));

  UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(root.numSamples, 4u);
  EXPECT_EQ(root.weight, 4.0);
  EXPECT_EQ(root.impurity, 2.5);  // about the median 2.5
  EXPECT_EQ(root.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(splitter.rangeStats.empty());
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_EQ(root.leftEnd, 2u);
  // The threshold lies halfway between the neighbouring feature values 3 and 4.
  EXPECT_EQ(root.threshold, 3.5);
  EXPECT_DOUBLE_EQ(root.leftImpurity, 2.0 / 3);
  // The improvement is the root's impurity less the weighted mean of the children's: (3 * 2/3 + 1
  // * 0) / 4 = 0.5.
  EXPECT_DOUBLE_EQ(root.improvement, 2.5 - 0.5);
  const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(root);
  EXPECT_EQ(splitter.predict(children[0]), std::vector<float>{2});
  EXPECT_EQ(splitter.predict(children[1]), std::vector<float>{10});
}

TEST(AbsoluteErrorSplitter, LeafPredictsTheWeightedMedianPerOutput) {
  SortedRegressionData equal({1, 2}, arma::Mat<float>{{1, 3}});
  AbsoluteErrorSplitter splitter(equal.values, equal.weights, equal.y);
  EXPECT_EQ(splitter.predict(node(0, 1)), std::vector<float>{2});  // the two middle values averaged

  SortedRegressionData weighted({1, 2, 3}, arma::Mat<float>{{1, 3, 5}, {-4, 8, 9}}, {3, 1, 1});
  AbsoluteErrorSplitter weightedSplitter(weighted.values, weighted.weights, weighted.y);
  // The first sample holds 3 of the total weight 5, more than half, so its targets are the
  // medians. In node(1, 2) the two weights are equal and the middle values are averaged instead.
  EXPECT_EQ(weightedSplitter.predict(node(0, 2)), (std::vector<float>{1, -4}));
  EXPECT_EQ(weightedSplitter.predict(node(1, 2)), (std::vector<float>{4, 8.5f}));
  // Errors add up over outputs: {3, 5} about 4 and {8, 9} about 8.5.
  EXPECT_EQ(weightedSplitter.score(Stats{}, 1, 2), 1.0 + 0.5);
}

TEST(AbsoluteErrorSplitter, NodeWithoutWeightPredictsZero) {
  // With a total weight of 0 no median exists; the splitter answers 0 for the output instead of
  // throwing, unlike the squared-error splitter.
  SortedRegressionData data({1, 2}, arma::Mat<float>{{1, 3}}, {0, 0});
  AbsoluteErrorSplitter splitter(data.values, data.weights, data.y);
  const UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(root.weight, 0.0);
  EXPECT_EQ(root.impurity, 0.0);
  EXPECT_EQ(splitter.predict(root), std::vector<float>{0});
}

TEST(AbsoluteErrorSplitter, KeepsNoStatistics) {
  SortedRegressionData data({1, 2, 3}, arma::Mat<float>{{1, 2, 3}, {4, 5, 6}});
  AbsoluteErrorSplitter splitter(data.values, data.weights, data.y);
  ASSERT_EQ(splitter.medianTrees.size(), 2u);
  EXPECT_EQ(splitter.makeEmptyStats(), (Stats{{}, {}}));
  EXPECT_EQ(splitter.getStats(node(1, 2)), (Stats{{}, {}}));  // any range, cached or not
  // The filled vectors would reveal a moveSample that touched either side, which empty ones could
  // not.
  Stats from{{1}, {2}};
  Stats to{{3}, {4}};
  splitter.moveSample(from, to, 0);
  EXPECT_EQ(from, (Stats{{1}, {2}}));
  EXPECT_EQ(to, (Stats{{3}, {4}}));
}

TEST(AbsoluteErrorSplitter, NonFiniteTargetsAreRefusedByTheTrees) {
  SortedRegressionData data({1, 2}, arma::Mat<float>{{1, std::numeric_limits<float>::quiet_NaN()}});
  // The exception leaves the constructor, so bad targets are caught before a root can be made.
  EXPECT_EQ(messageOf([&] { AbsoluteErrorSplitter(data.values, data.weights, data.y); }),
            "WaveletTreeMAE: targets must be finite");
}

// The trees' medians and deviations against a direct weighted median of each
// side: the chosen boundary must be as good as the best of all boundaries.
TEST(AbsoluteErrorSplitter, ChoosesABoundaryAsGoodAsAnExhaustiveSearch) {
  std::mt19937 rng(777);
  for (int trial = 0; trial < 600; ++trial) {
    // The two moduli, 3 here and 4 for the leaf size, cover all 12 combinations of outputs and
    // minimum leaf size.
    const arma::uword outputs = 1 + trial % 3;
    const SortedRegressionData data = randomSortedData(rng, outputs);
    const unsigned long long minSamplesLeaf = 1 + trial % 4;
    const auto errorOf = [&](unsigned long long first, unsigned long long last) {
      double error = 0.0;
      double weight = 0.0;
      for (arma::uword o = 0; o < outputs; ++o) {
        const Side side = sideOf(data, o, first, last);
        error += Criterion::absoluteError(side.targets, side.weights).meanAbsDeviation;
        // The samples weigh the same in each output, so the weight is overwritten, while the
        // errors are summed.
        weight = side.weight;
      }
      return std::pair<double, double>(error, weight);
    };
    const unsigned long long last = data.values.n_elem - 1;
    const BruteForceSplit expected = bruteForceSplit(data, minSamplesLeaf, [&](unsigned long long p) {
      const auto [leftError, leftWeight] = errorOf(0, p);
      const auto [rightError, rightWeight] = errorOf(p + 1, last);
      return leftWeight * leftError + rightWeight * rightError;
    });

    AbsoluteErrorSplitter splitter(data.values, data.weights, data.y);
    UnivariateSplitCandidate root = splitter.makeRoot();
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << data.values.n_elem << " samples");
    EXPECT_NEAR(root.impurity, errorOf(0, last).first, 1e-9);
    ASSERT_EQ(splitter.findBestSplit(root, minSamplesLeaf), expected.found);
    // When neither search finds a permitted boundary, the candidate has no split fields to
    // compare.
    if (!expected.found) continue;
    EXPECT_NEAR(root.leftImpurity, errorOf(0, root.leftEnd).first, 1e-9);
    EXPECT_NEAR(root.rightImpurity, errorOf(root.rightStart, last).first, 1e-9);
    // The objective is compared and not the boundary, because rounding can settle a tie between
    // equally good boundaries differently. The tolerance grows with the objective, and the 1.0
    // keeps it usable when the objective is near 0.
    EXPECT_NEAR(root.leftWeight * root.leftImpurity + root.rightWeight * root.rightImpurity, expected.objective,
                1e-9 * (1.0 + expected.objective));
  }
}

}  // namespace
