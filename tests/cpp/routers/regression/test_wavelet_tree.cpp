/*
 * Checks the weighted rank, sum, quantile, median and mean-absolute-error queries of
 * WaveletTreeMAE over inclusive position ranges [i, j]. Hand-worked cases come first and fix the
 * answers at the edges: empty input, refused ranges, weightless ranges, negative or NaN weights
 * and bad constructor arguments. The randomised tests then build a tree and a Brute from the same
 * two vectors and put the same queries to both, with Brute rescanning the range for its answers.
 * Ranks are indices into the ascending distinct targets on both sides, so they can be compared
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/criteria/criterion.hpp"
#include "routers/regression/wavelet_tree.hpp"

namespace {

arma::Row<float> row(const std::vector<float>& v) { return arma::Row<float>(v); }

// Construction errors surface here as std::invalid_argument, which the refusal tests below catch.
WaveletTreeMAE makeTree(const std::vector<float>& targets, const std::vector<float>& weights) {
  return WaveletTreeMAE(row(targets), row(weights));
}

// A count of 0 is what tells this result from a genuine median of 0, because an answered range
// holds at least one element.
void expectZero(const MedianStats& s) {
  EXPECT_EQ(s.median, 0.0);
  EXPECT_EQ(s.sumWyBelow, 0.0);
  EXPECT_EQ(s.sumWy, 0.0);
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.mae, 0.0);
}

void expectZero(const QuantileResult& q) {
  EXPECT_EQ(q.value, 0.0);
  EXPECT_EQ(q.sumWyAtRank, 0.0);
  EXPECT_EQ(q.k, 0);
  EXPECT_EQ(q.count, 0);
}

TEST(WaveletTreeMAE, EmptyInputAnswersZero) {
  const WaveletTreeMAE tree = makeTree({}, {});
  // No targets means no root, so code that reads rangeAgg->root needs at least one target.
  EXPECT_EQ(tree.rangeAgg, nullptr);
  EXPECT_EQ(tree.distinctCount, 0);
  EXPECT_FALSE(tree.range_ok(0, 0));
  EXPECT_EQ(tree.sumW(0, 0), 0.0);
  EXPECT_EQ(tree.sum_all(0, 0), 0.0);
  EXPECT_EQ(tree.sumWLE(0, 0, 0), 0.0);
  EXPECT_EQ(tree.sumWyLE(0, 0, 0), 0.0);
  EXPECT_EQ(tree.get_compressed_rank(1.0f), 0);
  // Rank lookups answer -1 for "no such rank", since 0 is a valid rank; the sums can simply answer
  // 0.
  EXPECT_EQ(tree.last_rank_strict_lt(1.0), -1);
  EXPECT_EQ(tree.last_rank_le(1.0), -1);
  EXPECT_EQ(tree.weightedMedianRank(0, 0, 0.0), -1);
  EXPECT_EQ(tree.mean_abs_error(0, 0, 1.0), 0.0);
  expectZero(tree.quantile(0, 0, 0));
  EXPECT_EQ(tree.mae_from_quantile(0, 0, 0), 0.0);
  expectZero(tree.quantileStatsForMedian(0, 0));
}

// With one distinct value the root is itself a leaf: lo equals hi, and there is neither a
// leftCount table nor a left child to descend into.
TEST(WaveletTreeMAE, AllTargetsEqualMakeOneLeaf) {
  const WaveletTreeMAE tree = makeTree({5, 5, 5}, {1, 2, 3});
  ASSERT_NE(tree.rangeAgg, nullptr);
  EXPECT_EQ(tree.distinctCount, 1);
  EXPECT_EQ(tree.rangeAgg->maxRank, 0);
  const WNode& root = *tree.rangeAgg->root;
  EXPECT_EQ(root.lo, root.hi);
  EXPECT_TRUE(root.leftCount.empty());
  EXPECT_EQ(root.left, nullptr);

  const MedianStats s = tree.quantileStatsForMedian(0, 2);
  EXPECT_EQ(s.median, 5.0);
  EXPECT_EQ(s.mae, 0.0);
  EXPECT_EQ(s.sumWyBelow, 0.0);
  // 5 * (1 + 2 + 3) = 30. Nothing lies below the median, so sumWyBelow and the position stay 0.
  EXPECT_EQ(s.sumWy, 30.0);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.position, 0);
}

// One query over the whole sequence. The position is the sorted index of the last element below
// the value where the cumulative weight passes half, or 0 when nothing lies below it.
struct MedianCase {
  std::string name;
  std::vector<float> targets;
  std::vector<float> weights;
  double median;
  double mae;
  std::int32_t position;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the case.
void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }

class WaveletMedianTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(WaveletMedianTest, MatchesHandComputedMedian) {
  const MedianCase& c = GetParam();
  const WaveletTreeMAE tree = makeTree(c.targets, c.weights);
  const std::int32_t last = static_cast<std::int32_t>(c.targets.size()) - 1;
  const MedianStats s = tree.quantileStatsForMedian(0, last);
  // Expected values such as 2.0 / 3.0 are themselves rounded, so the comparison allows a few units
  // in the last place.
  EXPECT_DOUBLE_EQ(s.median, c.median);
  EXPECT_DOUBLE_EQ(s.mae, c.mae);
  EXPECT_EQ(s.position, c.position);
  EXPECT_EQ(s.count, last + 1);
}

// HeavyLastValue, worked through: the weight is 5 and half is 2.5; the cumulative weights 1, 2, 5
// pass it at 10; the error is (9 + 8 + 0) / 5 = 17/5; two elements lie below, so the position is
// 1. The case name becomes part of the test name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WaveletTreeMAE, WaveletMedianTest,
    ::testing::Values(
        // Exactly half of the weight lies below 3: the median is averaged.
        MedianCase{"HalfBelowAverages", {1, 3}, {1, 1}, 2.0, 1.0, 0},
        MedianCase{"OddCountNoAveraging", {1, 2, 3}, {1, 1, 1}, 2.0, 2.0 / 3.0, 0},
        MedianCase{"InputOrderIrrelevant", {3, 1, 2}, {1, 1, 1}, 2.0, 2.0 / 3.0, 0},
        MedianCase{"HeavyFirstValue", {1, 3}, {3, 1}, 1.0, 0.5, 0},
        MedianCase{"HeavyLastValue", {1, 2, 10}, {1, 1, 3}, 10.0, 17.0 / 5.0, 1},
        MedianCase{"RepeatedValues", {4, 1, 4, 1, 4}, {1, 1, 1, 1, 1}, 4.0, 6.0 / 5.0, 1},
        MedianCase{"ZeroWeightIgnoredBySums", {1, 7, 2}, {1, 0, 2}, 2.0, 1.0 / 3.0, 0},
        // The averaging partner is the largest element below by count, even
        // one of zero weight; any value between 1 and 3 minimises the error.
        MedianCase{"WeightlessAveragingPartner", {1, 2, 3}, {1, 0, 1}, 2.5, 1.0, 1}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return info.param.name; });

// A range is valid when 0 <= i <= j < n. A refused one does not throw: sums answer 0, the rank
// lookup -1, and the result structs come back zeroed.
TEST(WaveletTreeMAE, RangeOkBoundsEveryQuery) {
  const WaveletTreeMAE tree = makeTree({1, 2, 3}, {1, 1, 1});
  EXPECT_TRUE(tree.range_ok(0, 0));
  EXPECT_TRUE(tree.range_ok(0, 2));
  EXPECT_TRUE(tree.range_ok(2, 2));
  EXPECT_FALSE(tree.range_ok(0, 3));   // j = n
  EXPECT_FALSE(tree.range_ok(2, 1));   // i > j
  EXPECT_FALSE(tree.range_ok(-1, 1));
  EXPECT_FALSE(tree.range_ok(-2, -1));

  EXPECT_EQ(tree.sumW(0, 3), 0.0);
  EXPECT_EQ(tree.sumW(2, 1), 0.0);
  EXPECT_EQ(tree.sum_all(0, 3), 0.0);
  EXPECT_EQ(tree.sumWLE(0, 3, 2), 0.0);
  EXPECT_EQ(tree.sumWyLE(2, 1, 2), 0.0);
  EXPECT_EQ(tree.weightedMedianRank(0, 3, 0.5), -1);
  EXPECT_EQ(tree.mean_abs_error(-1, 1, 2.0), 0.0);
  expectZero(tree.quantile(0, 3, 0));
  expectZero(tree.quantileStatsForMedian(2, 1));
}

TEST(WaveletTreeMAE, WeightlessRangeGivesZeroStats) {
  const WaveletTreeMAE tree = makeTree({1, 2, 5}, {0, 0, 1});
  // The range is valid and holds two elements, yet even the count is 0: without weight there is no
  // median, and a mean would divide by zero.
  expectZero(tree.quantileStatsForMedian(0, 1));
  EXPECT_EQ(tree.mean_abs_error(0, 1, 3.0), 0.0);
  // Only the third element has weight, so the cumulative weights 0, 0, 1 pass half at 5.
  EXPECT_EQ(tree.quantileStatsForMedian(0, 2).median, 5.0);
}

TEST(WaveletTreeMAE, MedianRankIsMinusOneWhenTheDescentEmptiesTheRange) {
  const WaveletTreeMAE tree = makeTree({1, 2}, {1, 1});
  // The cumulative weight must be strictly above x. Position 0 carries weight 1 at rank 0, and 1 >
  // 1 fails, so the search moves on to higher ranks and finds no element there. With x = 0.5 rank
  // 0 already suffices.
  EXPECT_EQ(tree.weightedMedianRank(0, 0, 1.0), -1);  // rank 1 is absent from [0, 0]
  EXPECT_EQ(tree.weightedMedianRank(0, 0, 0.5), 0);
}

// Here k is a zero-based index into the sorted elements of the range and ignores weights, so three
// elements allow 0 to 2.
TEST(WaveletTreeMAE, QuantileOutsideTheRangeIsEmpty) {
  const WaveletTreeMAE tree = makeTree({4, 1, 3}, {1, 2, 3});
  expectZero(tree.quantile(0, 2, -1));
  expectZero(tree.quantile(0, 2, 3));
  EXPECT_EQ(tree.mae_from_quantile(0, 2, 3), 0.0);
  const QuantileResult q = tree.quantile(0, 2, 1);
  EXPECT_EQ(q.value, 3.0);
  // The sum includes the quantile's own value: 1 * 2 + 3 * 3 = 11.
  EXPECT_EQ(q.sumWyAtRank, 11.0);
  EXPECT_EQ(q.k, 1);
  EXPECT_EQ(q.count, 3);
}

TEST(WaveletTreeMAE, RankLookupsCompareWidenedValues) {
  // The distinct targets 0.1f, 2.5 and 4 get ranks 0, 1 and 2.
  const WaveletTreeMAE tree = makeTree({2.5f, 0.1f, 4, 2.5f}, {1, 1, 1, 1});
  EXPECT_EQ(tree.get_compressed_rank(2.5f), 1);
  // A value that does not occur gets the rank of the next larger target. Above the largest target
  // that is distinctCount, here 3, which is not a valid rank.
  EXPECT_EQ(tree.get_compressed_rank(3.0f), 2);
  EXPECT_EQ(tree.get_compressed_rank(5.0f), 3);
  EXPECT_EQ(tree.last_rank_strict_lt(2.5), 0);
  EXPECT_EQ(tree.last_rank_le(2.5), 1);
  EXPECT_EQ(tree.last_rank_strict_lt(-1.0), -1);
  EXPECT_EQ(tree.last_rank_le(9.0), 2);
  // 0.1f widened is slightly above the double 0.1.
  EXPECT_EQ(tree.last_rank_le(0.1), -1);
  // 0.1f is about 0.1000000015, which is below 0.1000001, so rank 0 now qualifies.
  EXPECT_EQ(tree.last_rank_strict_lt(0.1000001), 0);
}

TEST(WaveletTreeMAE, WeightsOfAnotherLengthAreRefusedFirst) {
  try {
    // This input breaks both rules at once, so the message shows which check runs first.
    makeTree({1, std::numeric_limits<float>::quiet_NaN()}, {1});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "WaveletTreeMAE: weights length must match arr length");
  }
}

class NonFiniteTargetTest : public ::testing::TestWithParam<float> {};

TEST_P(NonFiniteTargetTest, IsRefused) {
  try {
    // The bad value sits between finite ones, so looking at the ends alone would not find it.
    makeTree({1, GetParam(), 2}, {1, 1, 1});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "WaveletTreeMAE: targets must be finite");
  }
}

INSTANTIATE_TEST_SUITE_P(WaveletTreeMAE, NonFiniteTargetTest,
                         ::testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()));

TEST(WaveletTreeMAE, NegativeWeightsAreSummedAsGiven) {
  const WaveletTreeMAE tree = makeTree({1, 2, 3, 4}, {2, -1, 3, 1});
  // Ranks 0 and 1 weigh 2 - 1 = 1; the weighted targets up to rank 2 add up to 2 - 2 + 9 = 9.
  EXPECT_EQ(tree.sumWLE(0, 3, 1), 1.0);
  EXPECT_EQ(tree.sumWyLE(0, 3, 2), 9.0);
  // (2*|1-2.5| - 1*|2-2.5| + 3*|3-2.5| + 1*|4-2.5|) / 5
  EXPECT_DOUBLE_EQ(tree.mean_abs_error(0, 3, 2.5), 5.5 / 5.0);
  EXPECT_EQ(tree.mean_abs_error(1, 1, 2.0), 0.0);  // the range weight is negative
}

TEST(WaveletTreeMAE, NaNWeightGivesZeroMedianStats) {
  // The NaN makes the weight of any range that covers it NaN. A NaN compares false with
  // everything, so a plain test for weight <= 0 would let it through.
  const WaveletTreeMAE tree = makeTree({1, 2, 3}, {1, std::numeric_limits<float>::quiet_NaN(), 1});
  expectZero(tree.quantileStatsForMedian(0, 2));
  // Position 0 lies before the NaN, so its own stats are unaffected.
  EXPECT_EQ(tree.quantileStatsForMedian(0, 0).median, 1.0);
}

// ---- Randomised comparison against direct computation over the range ----

struct Brute {
  // Inputs in sequence order; t[p] and w[p] belong together.
  std::vector<float> t;
  std::vector<float> w;
  // The index into this vector is the rank, as in the tree.
  std::vector<float> distinct;  // ascending

  // The last argument of sumIf chooses between summing weights (false) and weights times targets
  // (true).
  double sumW(int i, int j) const { return sumIf(i, j, [](float) { return true; }, false); }
  double sumWy(int i, int j) const { return sumIf(i, j, [](float) { return true; }, true); }
  // Elements whose rank is <= a.
  double sumWLE(int i, int j, int a, bool times) const {
    // This must come before the conversion to size_t: -1 would turn into a huge number, be clamped
    // to the last rank and select everything. Ranks past the end are clamped on purpose, as
    // callers pass up to distinctCount.
    if (a < 0) return 0.0;
    const float limit = distinct[std::min<std::size_t>(a, distinct.size() - 1)];
    return sumIf(i, j, [&](float v) { return v <= limit; }, times);
  }
  // Counts elements whatever their weight, so weightless ones are included.
  int countLE(int i, int j, int a) const {
    int c = 0;
    for (int p = i; p <= j; ++p) c += a >= 0 && t[p] <= distinct[std::min<std::size_t>(a, distinct.size() - 1)];
    return c;
  }
  // The product is formed in double, where two float significands of 24 bits multiply without
  // rounding.
  template <typename Pred>
  double sumIf(int i, int j, Pred keep, bool times) const {
    double s = 0.0;
    for (int p = i; p <= j; ++p)
      if (keep(t[p])) s += times ? static_cast<double>(w[p]) * t[p] : w[p];
    return s;
  }
  std::vector<float> sortedTargets(int i, int j) const {
    std::vector<float> s(t.begin() + i, t.begin() + j + 1);
    std::sort(s.begin(), s.end());
    return s;
  }
  int rank(float v) const {
    return static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
  }
  // Smallest rank whose cumulative weight over [i, j] exceeds x.
  int rankExceeding(int i, int j, double x) const {
    double cumulative = 0.0;
    for (int r = 0; r < static_cast<int>(distinct.size()); ++r) {
      // Weights are gathered again for every rank, which is slow but shares no logic with the
      // tree's descent.
      cumulative += sumIf(i, j, [&](float v) { return v == distinct[r]; }, false);
      // Strictly greater: with weights 1 and 1 and x = 1, rank 0 reaches only 1, so the answer is
      // rank 1.
      if (cumulative > x) return r;
    }
    // Reached when x is at least the whole weight of the range.
    return -1;
  }
  // Takes any x, not only the median, so it also serves mean_abs_error and mae_from_quantile.
  double mae(int i, int j, double x) const {
    const double W = sumW(i, j);
    if (W <= 0.0) return 0.0;
    double s = 0.0;
    for (int p = i; p <= j; ++p) s += w[p] * std::fabs(t[p] - x);
    return s / W;
  }
  // The smallest value whose cumulative weight exceeds half, averaged with
  // the largest element below it when the weight below is exactly half.
  MedianStats median(int i, int j) const {
    const double W = sumW(i, j);
    if (W <= 0.0) return {};
    const double half = 0.5 * W;
    // With a positive total and no negative weights the last cumulative sum exceeds half, so r is
    // a valid index.
    const int r = rankExceeding(i, j, half);
    MedianStats s;
    s.median = distinct[r];
    const std::vector<float> sorted = sortedTargets(i, j);
    const int below = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), distinct[r]) - sorted.begin());
    // The tolerance absorbs rounding in the sums, and below > 0 guards sorted[below - 1]. For
    // targets 1, 3 with unit weights, half is 1 and the weight below 3 is 1, giving (1 + 3) / 2 =
    // 2.
    if (below > 0 && std::fabs(sumWLE(i, j, r - 1, false) - half) <= 1e-12)
      s.median = (static_cast<double>(sorted[below - 1]) + s.median) * 0.5;
    s.position = std::max(below - 1, 0);
    // An averaged median lies between its partner and distinct[r], so the same elements count as
    // below it either way.
    s.sumWyBelow = sumIf(i, j, [&](float v) { return v < s.median; }, true);
    s.sumWy = sumWy(i, j);
    s.count = j - i + 1;
    s.mae = mae(i, j, s.median);
    return s;
  }
};

Brute makeBrute(const std::vector<float>& t, const std::vector<float>& w) {
  // Distinct starts as a copy of the targets; it has to be sorted first, because std::unique drops
  // only adjacent repeats.
  Brute b{t, w, t};
  std::sort(b.distinct.begin(), b.distinct.end());
  b.distinct.erase(std::unique(b.distinct.begin(), b.distinct.end()), b.distinct.end());
  return b;
}

// Targets are halves in [-4, 4] and weights small integers including 0, so
// every sum is exact and ties, repeats and weightless ranges are frequent:
// tree and brute force must agree exactly, on every range.
TEST(WaveletTreeMAERandom, MatchesBruteForceExactlyOnEveryRange) {
  // The seed fixes the generator's output, but the standard leaves the distributions' algorithms
  // open, so the trials can differ between standard libraries.
  std::mt19937 gen(20240611);
  for (int trial = 0; trial < 150; ++trial) {
    const int n = std::uniform_int_distribution<int>(1, 40)(gen);
    // A spread of 0 makes all targets 0 and so tests the single-leaf tree.
    const int spread = std::uniform_int_distribution<int>(0, 8)(gen);
    std::uniform_int_distribution<int> target(-spread, spread);
    std::uniform_int_distribution<int> weight(0, 3);
    std::vector<float> t(n), w(n);
    for (int k = 0; k < n; ++k) {
      t[k] = 0.5f * static_cast<float>(target(gen));
      w[k] = static_cast<float>(weight(gen));
    }
    const WaveletTreeMAE tree = makeTree(t, w);
    const Brute brute = makeBrute(t, w);
    const WNode& root = *tree.rangeAgg->root;
    const int sigma = tree.distinctCount;
    // The loops below use sigma to index ranks on both sides, so a mismatch ends the test here.
    ASSERT_EQ(sigma, static_cast<int>(brute.distinct.size()));

    for (int i = 0; i < n; ++i) {
      for (int j = i; j < n; ++j) {
        SCOPED_TRACE("trial " + std::to_string(trial) + " range [" + std::to_string(i) + ", " +
                     std::to_string(j) + "]");
        EXPECT_EQ(tree.sumW(i, j), brute.sumW(i, j));
        EXPECT_EQ(tree.sum_all(i, j), brute.sumWy(i, j));
        // Runs from one below the first rank to one past the last, covering both out-of-range
        // ends.
        for (int a = -1; a <= sigma; ++a) {
          EXPECT_EQ(tree.sumWLE(i, j, a), brute.sumWLE(i, j, a, false));
          EXPECT_EQ(tree.sumWyLE(i, j, a), brute.sumWLE(i, j, a, true));
          EXPECT_EQ(root.countLE(i, j, a), brute.countLE(i, j, a));
        }
        const std::vector<float> sorted = brute.sortedTargets(i, j);
        for (int k = 0; k <= j - i; ++k) {
          const QuantileResult q = tree.quantile(i, j, k);
          EXPECT_EQ(q.value, sorted[k]);
          // Ties are summed in full: for sorted targets 1, 1, 4 and k = 0, both ones are included.
          EXPECT_EQ(q.sumWyAtRank, brute.sumWLE(i, j, brute.rank(sorted[k]), true));
          EXPECT_EQ(q.k, k);
          EXPECT_EQ(q.count, j - i + 1);
          EXPECT_EQ(tree.mae_from_quantile(i, j, k), brute.mae(i, j, sorted[k]));
        }
        const double W = brute.sumW(i, j);
        // Half steps over integer weights hit cumulative sums exactly as well as falling between
        // them. Stopping below W ensures that a rank exists, and a weightless range skips the
        // loop.
        for (double x = 0.0; x < W; x += 0.5) EXPECT_EQ(tree.weightedMedianRank(i, j, x), brute.rankExceeding(i, j, x));
        // Quarter steps land on targets and between them, and run one unit past either end of the
        // possible targets.
        for (double x = -0.5 * spread - 1.0; x <= 0.5 * spread + 1.0; x += 0.25)
          EXPECT_EQ(tree.mean_abs_error(i, j, x), brute.mae(i, j, x));

        const MedianStats got = tree.quantileStatsForMedian(i, j);
        const MedianStats want = brute.median(i, j);
        EXPECT_EQ(got.median, want.median);
        EXPECT_EQ(got.sumWyBelow, want.sumWyBelow);
        EXPECT_EQ(got.sumWy, want.sumWy);
        EXPECT_EQ(got.position, want.position);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.mae, want.mae);
      }
    }
  }
}

// Continuous targets and positive float weights on a longer sequence: sums
// agree up to rounding, the median exactly, and the leaf value agrees with
// the absolute-error criterion over the same elements.
TEST(WaveletTreeMAERandom, MatchesBruteForceOnContinuousData) {
  std::mt19937 gen(7);
  const int n = 3000;
  std::normal_distribution<float> target(10.0f, 50.0f);
  std::uniform_real_distribution<float> weight(0.01f, 2.0f);
  std::vector<float> t(n), w(n);
  for (int k = 0; k < n; ++k) {
    t[k] = target(gen);
    w[k] = weight(gen);
  }
  const WaveletTreeMAE tree = makeTree(t, w);
  const Brute brute = makeBrute(t, w);
  // Prefix differences carry the rounding of everything summed before them.
  double scale = 0.0;
  // The factor 1 + |t| covers the sums of weights and of weighted targets with one bound.
  for (int k = 0; k < n; ++k) scale += w[k] * (1.0 + std::fabs(t[k]));
  std::uniform_int_distribution<int> position(0, n - 1);
  for (int trial = 0; trial < 400; ++trial) {
    int i = position(gen), j = position(gen);
    if (i > j) std::swap(i, j);
    SCOPED_TRACE("range [" + std::to_string(i) + ", " + std::to_string(j) + "]");
    const double W = brute.sumW(i, j);
    // The tolerance depends on the whole sequence, not on the range, so a short range late in the
    // sequence gets the same allowance.
    const double tol = 1e-12 * scale;

    const MedianStats got = tree.quantileStatsForMedian(i, j);
    const MedianStats want = brute.median(i, j);
    // The median is a target or the mean of two, not an accumulated sum, so it can be compared
    // exactly.
    EXPECT_EQ(got.median, want.median);
    EXPECT_EQ(got.position, want.position);
    EXPECT_NEAR(got.sumWyBelow, want.sumWyBelow, tol);
    EXPECT_NEAR(got.sumWy, want.sumWy, tol);
    // The error is a sum divided by W, so its tolerance is divided too. W is positive because
    // weights start at 0.01.
    EXPECT_NEAR(got.mae, want.mae, tol / W);

    // A second reference, which sees only copies of the elements in the range and no positions.
    const AbsoluteErrorSummary criterion = Criterion::absoluteError(
        std::vector<float>(t.begin() + i, t.begin() + j + 1), std::vector<float>(w.begin() + i, w.begin() + j + 1));
    EXPECT_EQ(got.median, criterion.median);
    EXPECT_NEAR(got.mae, criterion.meanAbsDeviation, tol / W);

    const int a = std::uniform_int_distribution<int>(-1, tree.distinctCount)(gen);
    EXPECT_NEAR(tree.sumWLE(i, j, a), brute.sumWLE(i, j, a, false), tol);
    EXPECT_NEAR(tree.sumWyLE(i, j, a), brute.sumWLE(i, j, a, true), tol);
    const int k = std::uniform_int_distribution<int>(0, j - i)(gen);
    EXPECT_EQ(tree.quantile(i, j, k).value, brute.sortedTargets(i, j)[k]);
    // Drawn from [0, W), where some rank's cumulative weight passes x.
    const double x = std::uniform_real_distribution<double>(0.0, W)(gen);
    EXPECT_EQ(tree.weightedMedianRank(i, j, x), brute.rankExceeding(i, j, x));
  }
}

}  // namespace
