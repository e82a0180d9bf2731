/*
 * Checks the classification splitters from root histogram to child nodes. The usual path is
 * makeRoot, then findBestSplit, which writes the split into the node it is given, then
 * makeChildren on that same node; makeChildren throws if no split was found. Histograms stay in
 * the splitter, keyed by the node's start and end, so a node must be used with the splitter that
 * knows its range. Fixed cases pin down thresholds, ties and improvements, and randomised ones
 * compare with an exhaustive search and with the same data given an extra empty class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "routers/criteria/criterion.hpp"
#include "routers/univariate/entropy_splitter.hpp"
#include "routers/univariate/gini_splitter.hpp"
#include "routers/univariate/splitter_fixture.hpp"
#include "support/message_of.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;

TEST(ClassificationSplitter, RootHoldsTheWeightedClassHistogram) {
  SortedTrainingData data({1, 2, 3, 4}, {0, 0, 1, 1}, {1, 2, 3, 4});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  const UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(root.depth, 0u);
  EXPECT_EQ(root.start, 0u);
  EXPECT_EQ(root.end, 3u);
  EXPECT_EQ(root.numSamples, 4u);
  EXPECT_DOUBLE_EQ(root.weight, 10.0);
  // Class weights are 1 + 2 = 3 and 3 + 4 = 7 out of 10, so the Gini impurity is 1 - 0.3^2 - 0.7^2
  // = 0.42.
  EXPECT_DOUBLE_EQ(root.impurity, 1.0 - 0.09 - 0.49);
  // No threshold bounds the root from above.
  EXPECT_EQ(root.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(root.improvement, 0.0);
  EXPECT_EQ(splitter.getStats(root), (Stats{{3, 7}}));
  // One entry more than there are samples: the leading 0 lets the weight of [a, b] be read as
  // prefix[b + 1] - prefix[a].
  EXPECT_EQ(splitter.weightPrefix, (std::vector<double>{0, 1, 3, 6, 10}));
}

TEST(ClassificationSplitter, RootOfEntropySplitterIsScoredInBits) {
  SortedTrainingData data({1, 2, 3, 4}, {0, 1, 1, 0});
  EntropySplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  // Two classes of equal weight give exactly 1 with base-2 logarithms; natural ones would give
  // about 0.693.
  EXPECT_DOUBLE_EQ(splitter.makeRoot().impurity, 1.0);
}

// Two outputs of different class counts; y rows are outputs.
TEST(ClassificationSplitter, CountsEveryOutputAndPredictsItsMajority) {
  arma::Row<float> values = {1, 2, 3};
  arma::Row<float> weights = {1, 1, 2};
  // Columns are samples. The second output has classes 2, 0, 2 with weights 1, 1, 2, hence the
  // histogram {1, 0, 3}.
  arma::Mat<unsigned long> y = {{0, 1, 1}, {2, 0, 2}};
  GiniSplitter splitter(values, weights, y, {2, 3});
  const UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(splitter.getStats(root), (Stats{{1, 3}, {1, 0, 3}}));
  EXPECT_EQ(splitter.predict(root), (std::vector<unsigned long>{1, 2}));
}

TEST(ClassificationSplitter, PredictionTiesGoToTheSmallestClass) {
  // Classes 1 and 2 both weigh 2 and class 0 weighs nothing, so 1 is the smallest class among the
  // tied ones.
  SortedTrainingData data({1, 2, 3, 4}, {2, 1, 1, 2}, {}, 3);
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  EXPECT_EQ(splitter.predict(splitter.makeRoot()), std::vector<unsigned long>{1});
}

TEST(ClassificationSplitter, RejectsClassNumbersBeyondTheirCount) {
  // With two classes the valid numbers are 0 and 1.
  SortedTrainingData data({1, 2}, {0, 2});
  EXPECT_EQ(messageOf([&] { GiniSplitter(data.values, data.weights, data.y, data.nClassesPerOutput); }),
            "class label out of range for nClassesPerOutput");
  // Label 2 would fit three classes; what is refused here is a list of two outputs for a class
  // matrix with one row.
  EXPECT_THROW(GiniSplitter(data.values, data.weights, data.y, {3, 3}), std::invalid_argument);
}

TEST(ClassificationSplitter, MoveSampleShiftsItsWeightBetweenHistograms) {
  SortedTrainingData data({1, 2, 3}, {0, 1, 1}, {1, 2.5f, 4});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  // The histogram of all three samples: class 0 weighs 1 and class 1 weighs 2.5 + 4. Moving sample
  // 1 takes its 2.5 out of one histogram and adds it to the other.
  Stats from = {{1, 6.5}};
  Stats to = splitter.makeEmptyStats();
  splitter.moveSample(from, to, 1);
  EXPECT_EQ(from, (Stats{{1, 4}}));
  EXPECT_EQ(to, (Stats{{0, 2.5}}));
  // Armadillo can be built with its checks turned off, and this throw depends on them.
  EXPECT_THROW(splitter.moveSample(from, to, 3), std::logic_error);  // Armadillo's bounds check
}

TEST(Splitter, UnknownRangesFailWithTheirMessages) {
  SortedTrainingData data({1, 2, 3, 4}, {0, 0, 1, 1});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  // Filled in by hand, so the splitter has no histogram for [1, 2] and no split has been searched
  // for.
  UnivariateSplitCandidate node;
  node.start = 1;
  node.end = 2;
  EXPECT_EQ(messageOf([&] { splitter.getStats(node); }), "stats for the given split partition does not exist");
  EXPECT_EQ(messageOf([&] { splitter.makeChildren(node); }),
            "Cannot make children for a class that has not found a best split");
}

// The root of `data` after its split search; a root without a split refuses makeChildren.
struct RootSplit {
  bool found = false;
  UnivariateSplitCandidate root;
};

// The splitter is local, so the returned root carries only its own fields; its histograms and
// children can no longer be asked for.
RootSplit splitRoot(SortedTrainingData& data, unsigned long long minSamplesLeaf = 1) {
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  RootSplit result;
  result.root = splitter.makeRoot();
  result.found = splitter.findBestSplit(result.root, minSamplesLeaf);
  if (!result.found) {
    EXPECT_EQ(messageOf([&] { splitter.makeChildren(result.root); }),
              "Cannot make children for a class that has not found a best split");
  }
  return result;
}

// Empty weights stand for unit weights. When found is false, threshold and leftEnd are not looked
// at.
struct ThresholdCase {
  std::string name;
  std::vector<float> values;
  std::vector<unsigned long> classes;
  std::vector<float> weights;
  unsigned long long minSamplesLeaf;
  bool found;
  double threshold;
  unsigned long long leftEnd;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, IsPlacedAsDocumented) {
  const ThresholdCase& c = GetParam();
  SortedTrainingData data(c.values, c.classes, c.weights);
  const RootSplit split = splitRoot(data, c.minSamplesLeaf);
  ASSERT_EQ(split.found, c.found);
  if (!c.found) {
    EXPECT_EQ(split.root.improvement, 0.0);  // untouched
    return;
  }
  // Exact comparison: the expected midpoints are computed in double.
  EXPECT_EQ(split.root.threshold, c.threshold);
  EXPECT_EQ(split.root.leftEnd, c.leftEnd);
  EXPECT_EQ(split.root.rightStart, c.leftEnd + 1);
  // The right child reaches the last sample even when the scan stopped early at a non-finite
  // value.
  EXPECT_EQ(split.root.rightEnd, c.values.size() - 1);
}

// One step above 1 is about 1.19e-7. Adding the 1e-7f gap to 1 rounds up to that very neighbour,
// so a value one step away does not count as larger, while one two steps away does.
const float kOneUlpAboveOne = std::nextafter(1.0f, 2.0f);
const float kTwoUlpsAboveOne = std::nextafter(kOneUlpAboveOne, 2.0f);
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Splitter, Threshold,
    ::testing::Values(
        ThresholdCase{"EqualValues", {1, 1}, {0, 1}, {}, 1, false, 0, 0},
        ThresholdCase{"ValuesCloserThanTheGap", {1, 1.0000001f}, {0, 1}, {}, 1, false, 0, 0},
        ThresholdCase{"OneUlpApart", {1, kOneUlpAboveOne}, {0, 1}, {}, 1, false, 0, 0},
        ThresholdCase{"TwoUlpsApart", {1, kTwoUlpsAboveOne}, {0, 1}, {}, 1, true,
                      0.5 + 0.5 * static_cast<double>(kTwoUlpsAboveOne), 0},
        ThresholdCase{"MidpointBetweenNeighbours", {1, 2}, {0, 1}, {}, 1, true, 1.5, 0},
        ThresholdCase{"OneSample", {1}, {0}, {}, 1, false, 0, 0},
        ThresholdCase{"ZeroWeightNode", {1, 2}, {0, 1}, {0, 0}, 1, false, 0, 0},
        ThresholdCase{"FiveSamplesTooFewForThreePerLeaf", {1, 2, 3, 4, 5}, {0, 1, 1, 1, 1}, {}, 3, false, 0, 0},
        // Without the limit the best threshold is 1.5; only the middle one is examined.
        ThresholdCase{"SixSamplesOnlyTheMiddle", {1, 2, 3, 4, 5, 6}, {0, 1, 1, 1, 1, 1}, {}, 3, true, 3.5, 2},
        ThresholdCase{"SixSamplesNoLimit", {1, 2, 3, 4, 5, 6}, {0, 1, 1, 1, 1, 1}, {}, 1, true, 1.5, 0},
        // Criteria -4/3 at 1.5 and at 3.5: the leftmost threshold wins.
        ThresholdCase{"EqualCriteriaLeftmostWins", {1, 2, 3, 4}, {0, 1, 1, 0}, {}, 1, true, 1.5, 0},
        ThresholdCase{"TiesAreNeverSeparated", {1, 2, 2, 2, 3}, {0, 0, 1, 1, 1}, {}, 1, true, 1.5, 0},
        ThresholdCase{"NonFiniteRightValueStopsTheScan", {1, 2, kNaNf}, {0, 1, 1}, {}, 1, true, 1.5, 0},
        ThresholdCase{"NonFiniteFirstRightValue", {1, kNaNf}, {0, 1}, {}, 1, false, 0, 0},
        // Unit weights tie 1.5 and 2.5 (leftmost wins); the heavy last sample moves the split.
        ThresholdCase{"UnitWeightsTie", {1, 2, 3}, {0, 1, 0}, {}, 1, true, 1.5, 0},
        ThresholdCase{"WeightsMoveTheSplit", {1, 2, 3}, {0, 1, 0}, {1, 10, 5}, 1, true, 2.5, 1}),
    [](const auto& info) { return info.param.name; });

// Unlike a non-finite value on the right of a candidate threshold, which quietly ends the scan,
// one on the left is an error.
TEST(Splitter, NonFiniteLeftValueFails) {
  SortedTrainingData data({kNaNf, 1}, {0, 1});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  UnivariateSplitCandidate root = splitter.makeRoot();
  EXPECT_EQ(messageOf([&] { splitter.findBestSplit(root, 1); }), "NaN value passed to findBestSplit");
}

// Gini 4/9 at the root (classes 0,1,1,0,0,0); best threshold 3.5 with a pure
// right child; the left child (0,1,1) then splits at 1.5. With unit weights the
// improvement is numSamples / N times the impurity decrease.
TEST(Splitter, ImprovementIsTheDecreaseScaledByTheNodeShare) {
  SortedTrainingData data({1, 2, 3, 4, 5, 6}, {0, 1, 1, 0, 0, 0});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  UnivariateSplitCandidate root = splitter.makeRoot();
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_EQ(root.threshold, 3.5);
  EXPECT_DOUBLE_EQ(root.leftImpurity, 4.0 / 9.0);
  EXPECT_EQ(root.rightImpurity, 0.0);
  // The right child is pure and the left holds half of the samples, so 4/9 - 2/9 = 2/9 remains.
  // The root's share is 1.
  EXPECT_DOUBLE_EQ(root.improvement, 4.0 / 9.0 - 0.5 * 4.0 / 9.0);

  const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(root);
  ASSERT_EQ(children.size(), 2u);
  // A copy, because findBestSplit writes its result into the node.
  UnivariateSplitCandidate left = children[0];
  const UnivariateSplitCandidate& right = children[1];
  EXPECT_EQ(left.depth, 1u);
  EXPECT_EQ(left.end, 2u);
  // The left child is bounded by the threshold, while the right one keeps the parent's bound.
  EXPECT_EQ(left.upperBound, 3.5);
  EXPECT_EQ(right.start, 3u);
  EXPECT_EQ(right.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(left.improvement, 0.0);
  EXPECT_EQ(splitter.getStats(left), (Stats{{1, 2}}));
  EXPECT_EQ(splitter.getStats(right), (Stats{{3, 0}}));

  ASSERT_TRUE(splitter.findBestSplit(left, 1));
  EXPECT_EQ(left.threshold, 1.5);
  // The left child has 3 of the 6 samples, and its own split leaves both sides pure, so its whole
  // impurity of 4/9 is gained, scaled by one half.
  EXPECT_DOUBLE_EQ(left.improvement, 3.0 / 6.0 * (4.0 / 9.0));
}

TEST(Splitter, ImprovementUsesTheWeightShareWhenWeighted) {
  SortedTrainingData data({1, 2, 3, 4}, {0, 1, 1, 1}, {2, 1, 1, 4});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  UnivariateSplitCandidate root = splitter.makeRoot();
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  // The class weights are 2 and 6 out of 8, and the cut at 1.5 separates them completely.
  EXPECT_DOUBLE_EQ(root.improvement, 1.0 - (4.0 + 36.0) / 64.0);  // pure children, share 1
  EXPECT_EQ(root.leftWeight, 2.0);
  EXPECT_EQ(root.rightWeight, 6.0);
}

TEST(Splitter, DefaultEmptyStatsHoldOneZeroPerOutput) {
  // The default belongs to the float-target splitters; reach it through the base.
  SortedTrainingData data({1, 2}, {0, 1});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  // The qualified name calls the base version without virtual dispatch; the classification version
  // holds one zero per class.
  EXPECT_EQ(splitter.Splitter::makeEmptyStats(), (Stats{{0}}));
}

// ---- randomised comparison with an exhaustive search ------------------------

struct BruteForceSplit {
  bool found = false;
  unsigned long long leftEnd = 0;
  // Starting at minus infinity lets the first admissible threshold win whatever its criterion.
  double criterion = -std::numeric_limits<double>::infinity();
  double leftImpurity = 0, rightImpurity = 0;
};

// Both bounds are inclusive, and the vectors differ in length when outputs have different class
// counts.
Stats histogram(const SortedTrainingData& d, unsigned long long first, unsigned long long last) {
  Stats stats(d.y.n_rows);
  for (arma::uword k = 0; k < d.y.n_rows; ++k) stats[k].assign(d.nClassesPerOutput[k], 0.0);
  for (unsigned long long i = first; i <= last; ++i) {
    for (arma::uword k = 0; k < d.y.n_rows; ++k) stats[k][d.y(k, i)] += d.weights[i];
  }
  return stats;
}

double weightOf(const SortedTrainingData& d, unsigned long long first, unsigned long long last) {
  double w = 0;
  for (unsigned long long i = first; i <= last; ++i) w += d.weights[i];
  return w;
}

// Every admissible threshold, each scored from scratch; the first best wins.
BruteForceSplit bruteForce(const SortedTrainingData& d, unsigned long long start, unsigned long long end,
                           unsigned long long minSamplesLeaf) {
  BruteForceSplit best;
  // With minSamplesLeaf 0 or 1 a single sample gets past the count check, but the loop below then
  // has no threshold to try.
  if (end - start + 1 < 2 * minSamplesLeaf || weightOf(d, start, end) <= 0) return best;
  for (unsigned long long p = start; p < end; ++p) {
    const unsigned long long leftCount = p - start + 1;
    // The right child starts at p + 1, hence no extra 1 here.
    const unsigned long long rightCount = end - p;
    if (leftCount < minSamplesLeaf || rightCount < minSamplesLeaf) continue;
    // Values within the gap count as equal, and the sum is rounded to float before comparing, as
    // the OneUlpApart case needs.
    if (static_cast<float>(d.values[p] + 1e-7f) >= d.values[p + 1]) continue;
    const double iL = Criterion::gini(histogram(d, start, p));
    const double iR = Criterion::gini(histogram(d, p + 1, end));
    // The parent's impurity is the same for every threshold, so the least weighted child impurity
    // also gives the largest improvement.
    const double criterion = -(iL * weightOf(d, start, p) + iR * weightOf(d, p + 1, end));
    // Strictly greater, so equal criteria keep the leftmost threshold.
    if (criterion > best.criterion) best = {true, p, criterion, iL, iR};
  }
  return best;
}

TEST(Splitter, ChoosesTheSplitOfAnExhaustiveSearch) {
  std::mt19937 rng(2024);
  // Multiples of one half also make the impurities reproducible to the bit, which the exact
  // comparisons below rely on. The 0 brings in weightless samples and nodes.
  const std::vector<float> weightChoices = {0, 0.5f, 1, 2, 3};  // sums stay exact
  int splitsCompared = 0;
  for (int round = 0; round < 3000; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 14)(rng);
    const unsigned long nClasses = std::uniform_int_distribution<unsigned long>(2, 3)(rng);
    std::vector<float> values(n);
    for (float& v : values) v = std::uniform_int_distribution<int>(0, 6)(rng) * 0.5f;  // many ties
    std::sort(values.begin(), values.end());
    std::vector<unsigned long> classes(n);
    for (auto& c : classes) c = std::uniform_int_distribution<unsigned long>(0, nClasses - 1)(rng);
    std::vector<float> weights(n);
    for (float& w : weights) w = weightChoices[std::uniform_int_distribution<int>(0, 4)(rng)];
    SortedTrainingData data(values, classes, weights, nClasses);

    // An inner range, not just the root, so offsets into the sorted data and the share of the root
    // weight are tested too.
    const unsigned long long start = std::uniform_int_distribution<int>(0, n - 1)(rng);
    const unsigned long long end = std::uniform_int_distribution<int>(start, n - 1)(rng);
    const unsigned long long minSamplesLeaf = std::uniform_int_distribution<int>(0, 3)(rng);

    GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
    const UnivariateSplitCandidate root = splitter.makeRoot();
    UnivariateSplitCandidate node;
    node.start = start;
    node.end = end;
    node.numSamples = end - start + 1;
    node.weight = weightOf(data, start, end);
    // The node did not come from makeChildren, so its histogram has to be entered by hand before
    // the node is scored and searched.
    splitter.rangeStats[start][end] = histogram(data, start, end);
    node.impurity = splitter.score(node);

    const BruteForceSplit expected = bruteForce(data, start, end, minSamplesLeaf);
    // An assertion rather than an expectation, since the fields compared below mean something only
    // when both sides found a split.
    ASSERT_EQ(splitter.findBestSplit(node, minSamplesLeaf), expected.found) << "round " << round;
    if (!expected.found) continue;
    ++splitsCompared;
    ASSERT_EQ(node.leftEnd, expected.leftEnd) << "round " << round;
    EXPECT_EQ(node.threshold, 0.5 * values[expected.leftEnd] + 0.5 * values[expected.leftEnd + 1]);
    EXPECT_EQ(node.leftImpurity, expected.leftImpurity);
    EXPECT_EQ(node.rightImpurity, expected.rightImpurity);
    EXPECT_EQ(node.leftNumSamples + node.rightNumSamples, node.numSamples);
    const double share = node.weight / root.weight;
    // The expected value is put together in another order than the splitter may use, so rounding
    // is allowed for.
    EXPECT_NEAR(node.improvement,
                share * (node.impurity - (node.leftWeight * node.leftImpurity + node.rightWeight * node.rightImpurity) /
                                             node.weight),
                1e-12);
    const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(node);
    EXPECT_EQ(splitter.getStats(children[0]), histogram(data, start, expected.leftEnd));
    EXPECT_EQ(splitter.getStats(children[1]), histogram(data, expected.leftEnd + 1, end));
  }
  // Guards against a test that passes because hardly any round had a split to compare.
  EXPECT_GT(splitsCompared, 500);
}

// One output of two classes is searched with running weights rather than
// histograms. A third class that never occurs sends the same data down the
// histogram path and must change nothing but the length of the statistics:
// weights too far apart to sum exactly show any difference in rounding. Each node found
// is split again, so that inner ranges are compared too.
template <typename SplitterT>
void expectTwoClassesSplitLikeThreeWithAnEmptyOne(std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Drops the third class, so that the histograms of both splitters have the same length.
  const auto twoOf = [](const Stats& stats) { return Stats{{stats.at(0).at(0), stats[0].at(1)}}; };
  int splitsCompared = 0;
  for (int round = 0; round < 2000; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 30)(rng);
    std::vector<float> values(n);
    for (float& v : values) v = std::uniform_int_distribution<int>(0, 9)(rng) * 0.25f;  // ties
    std::sort(values.begin(), values.end());
    // In about a quarter of the rounds the last value becomes NaN. This is done after sorting, so
    // it stays at the end.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) values.back() = kNaNf;
    std::vector<unsigned long> classes(n);
    for (auto& c : classes) c = std::uniform_int_distribution<unsigned long>(0, 1)(rng);
    std::vector<float> weights(n);
    // The weights span up to 60 powers of two, more than the 53 bits of a double, so sums round
    // and a different order of additions would show.
    for (float& w : weights) w = std::exp2(std::uniform_real_distribution<float>(-30.0f, 30.0f)(rng));
    SortedTrainingData two(values, classes, weights, 2);
    SortedTrainingData three(values, classes, weights, 3);
    SplitterT fast(two.values, two.weights, two.y, two.nClassesPerOutput);
    SplitterT histograms(three.values, three.weights, three.y, three.nClassesPerOutput);
    const unsigned long long minSamplesLeaf = std::uniform_int_distribution<int>(0, 3)(rng);

    // A stack of matching nodes, the first from the two-class splitter and the second from the
    // three-class one.
    std::vector<std::pair<UnivariateSplitCandidate, UnivariateSplitCandidate>> pending{
        {fast.makeRoot(), histograms.makeRoot()}};
    while (!pending.empty()) {
      // Copies the pair: a reference would dangle after pop_back, and the searches write into a
      // and b.
      auto [a, b] = pending.back();
      pending.pop_back();
      const bool found = fast.findBestSplit(a, minSamplesLeaf);
      ASSERT_EQ(found, histograms.findBestSplit(b, minSamplesLeaf)) << "round " << round;
      if (!found) continue;
      ++splitsCompared;
      // Compares five doubles at once and exactly; a tolerance would hide the rounding differences
      // looked for here.
      EXPECT_EQ(std::vector<double>({a.threshold, a.improvement, a.leftImpurity, a.rightImpurity, a.leftWeight}),
                std::vector<double>({b.threshold, b.improvement, b.leftImpurity, b.rightImpurity, b.leftWeight}))
          << "round " << round;
      EXPECT_EQ(a.leftEnd, b.leftEnd);
      const std::vector<UnivariateSplitCandidate> left = fast.makeChildren(a);
      const std::vector<UnivariateSplitCandidate> right = histograms.makeChildren(b);
      for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(fast.getStats(left[k]), twoOf(histograms.getStats(right[k]))) << "round " << round;
        EXPECT_EQ(left[k].impurity, right[k].impurity);
        // The walk ends because children cover fewer samples than their parent and nodes without a
        // split are not expanded.
        pending.emplace_back(left[k], right[k]);
      }
    }
  }
  // As in the exhaustive comparison, this ensures that enough splits were really compared.
  EXPECT_GT(splitsCompared, 1000);
}

TEST(Splitter, TwoClassesSplitLikeThreeWithAnEmptyOne) {
  expectTwoClassesSplitLikeThreeWithAnEmptyOne<GiniSplitter>(11);
  expectTwoClassesSplitLikeThreeWithAnEmptyOne<EntropySplitter>(12);
}

}  // namespace
