/*
 * Checks how one node of a categorical tree is scored, split and divided into children for
 * classification. Each row of X marks the presence of one category, and a split takes the samples
 * of one category away from the others. The tests build the borrowed data, make a node over some
 * samples, let findBestSplit write the chosen category, gain and two sample lists into it, and
 * turn that node into children. Weighted class counts feed both the impurity and the prediction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/categorical/categorical_classification_splitter.hpp"
#include "support/category_indicators.hpp"
#include "support/message_of.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;
using Samples = std::vector<unsigned long long>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The data one splitter borrows; one output unless `y` is replaced.
struct SplitterData {
  arma::Mat<float> X;
  arma::Row<float> weights;
  std::vector<unsigned long long> featureIndices;
  arma::Mat<unsigned long> y;
  std::vector<unsigned long> nClassesPerOutput = {2};

  // X has to be declared before the other members, because their initialisers read its size after
  // the argument has been moved into it. All weights start at 1 and every row of X is a feature
  // row, in order.
  SplitterData(arma::Mat<float> indicators, std::vector<unsigned long> classes)
      : X(std::move(indicators)),
        weights(X.n_cols, arma::fill::ones),
        featureIndices(X.n_rows),
        y(arma::Row<unsigned long>(classes)) {
    for (unsigned long long r = 0; r < X.n_rows; ++r) featureIndices[r] = r;
  }

  // The splitter refers to the members of this object, so the object must outlive it.
  CategoricalClassificationSplitter splitter(LearningCriterion criterion = LearningCriterion::Gini) const {
    return CategoricalClassificationSplitter(X, weights, featureIndices, y, nClassesPerOutput, criterion);
  }
};

// A node that may still be split, with every feature row left as a candidate category.
CategoricalSplitCandidate nodeOf(const CategoricalClassificationSplitter& splitter, Samples samples) {
  return splitter.makeNode(0, std::move(samples), splitter.featureIndices, false);
}

TEST(CategoricalClassificationSplitter, ClassCountsSumTheWeightsPerOutputAndClass) {
  SplitterData data(categoryIndicators(1, {0, 0, -1, 0}), {0, 1, 1, 0});
  data.y = {{0, 1, 1, 0}, {2, 0, 2, 1}};
  data.nClassesPerOutput = {2, 3};
  data.weights = {1.0f, 0.5f, 2.0f, 0.25f};
  const auto splitter = data.splitter();
  // Output 0 has sample 3 in class 0 (0.25) and samples 1 and 2 in class 1 (0.5 + 2 = 2.5). These
  // weights are sums of powers of two, so exact comparison works in any order of summation.
  EXPECT_EQ(splitter.classCounts({3, 1, 2}), (Stats{{0.25, 2.5}, {0.5, 0.25, 2}}));
  EXPECT_EQ(splitter.classCounts({}), (Stats{{0, 0}, {0, 0, 0}}));
  EXPECT_EQ(splitter.statsForSamples({0}), (Stats{{1, 0}, {0, 0, 1}}));
  EXPECT_EQ(splitter.predict({0, 1, 2, 3}), (std::vector<unsigned long>{1, 2}));
}

TEST(CategoricalClassificationSplitter, ScoresAreTheImpurityOfTheClassCounts) {
  SplitterData data(categoryIndicators(1, {0, 0, 0, 0}), {0, 1, 1, 1});
  // Samples 0 and 1 form an even two-class mix: Gini gives 1 - 0.25 - 0.25 = 0.5, and entropy
  // gives one bit. Samples 2 and 3 carry no weight and score 0, as an empty set does.
  data.weights = {1, 1, 0, 0};
  EXPECT_DOUBLE_EQ(data.splitter(LearningCriterion::Gini).score({0, 1}), 0.5);
  EXPECT_DOUBLE_EQ(data.splitter(LearningCriterion::Entropy).score({0, 1}), 1.0);
  EXPECT_EQ(data.splitter().score({}), 0.0);
  EXPECT_EQ(data.splitter().score({2, 3}), 0.0);  // weightless
}

TEST(CategoricalClassificationSplitter, PredictionTiesGoToTheSmallerClass) {
  SplitterData data(categoryIndicators(1, {0, 0, 0}), {1, 0, 2});
  data.nClassesPerOutput = {3};
  const auto splitter = data.splitter();
  // All three classes weigh 1, so class 0 wins. Without samples all counts are 0, which is a tie
  // as well.
  EXPECT_EQ(splitter.predict({0, 1, 2}), std::vector<unsigned long>{0});
  EXPECT_EQ(splitter.predict({}), std::vector<unsigned long>{0});
}

TEST(CategoricalClassificationSplitter, BestSplitKeepsNodeOrderAndTakesTheFirstLargestGain) {
  // Rows 0 and 1 both separate the classes perfectly; row 2 does not.
  arma::Mat<float> X = {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 0, 0}};
  SplitterData data(X, {0, 1, 0, 1});
  const auto splitter = data.splitter();
  // The samples are given in descending order to show that both sides of the split keep the order
  // of the node.
  CategoricalSplitCandidate node = nodeOf(splitter, {3, 2, 1, 0});
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.splitCategory, 0u);
  // The parent has Gini 0.5 and both sides are pure, so the whole 0.5 is gained.
  EXPECT_DOUBLE_EQ(node.improvement, 0.5);
  EXPECT_EQ(node.categorySamples, (Samples{2, 0}));
  EXPECT_EQ(node.otherSamples, (Samples{3, 1}));

  // Now row 2 is tried first with gain 0, row 1 raises it to 0.5, and row 0 only equals that and
  // does not replace it.
  node.categories = {2, 1, 0};
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.splitCategory, 1u);
}

// The comparison is value >= 0.5, which is false for NaN.
TEST(CategoricalClassificationSplitter, HalfIsPresentAndNanIsAbsent) {
  arma::Mat<float> X = {{0.5f, kNaN, 0.49f, 1.0f}};
  SplitterData data(X, {0, 1, 1, 0});
  const auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(splitter, {0, 1, 2, 3});
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.categorySamples, (Samples{0, 3}));
  EXPECT_EQ(node.otherSamples, (Samples{1, 2}));
}

TEST(CategoricalClassificationSplitter, MinSamplesLeafCountsSamplesNotWeight) {
  // Row 0 holds one heavy sample; row 1 two light ones.
  SplitterData data(categoryIndicators(2, {0, 1, 1, -1}), {0, 1, 1, 1});
  data.weights = {10, 0.5f, 0.5f, 1};
  const auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(splitter, {0, 1, 2, 3});
  // Row 0 would leave one sample on its side, below the minimum of 2 despite its weight of 10. Row
  // 1 divides the samples 2 and 2.
  ASSERT_TRUE(splitter.findBestSplit(node, 2));
  EXPECT_EQ(node.splitCategory, 1u);
  EXPECT_FALSE(splitter.findBestSplit(node, 3));
  // A failed search resets the improvement that the successful one before it had stored.
  EXPECT_EQ(node.improvement, 0.0);
}

TEST(CategoricalClassificationSplitter, NoMinimumAllowsAnEmptySide) {
  SplitterData data(categoryIndicators(2, {1, 1, 1}), {0, 1, 0});
  const auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(splitter, {0, 1, 2});
  node.categories = {0};  // no sample of the node is in row 0
  EXPECT_FALSE(splitter.findBestSplit(node, 1));
  // With a minimum of 0 an empty side is accepted, and a gain of about 0 is enough for a split.
  // The tolerance absorbs rounding, since the parent impurity is built from thirds.
  ASSERT_TRUE(splitter.findBestSplit(node, 0));
  EXPECT_TRUE(node.categorySamples.empty());
  EXPECT_EQ(node.otherSamples, (Samples{0, 1, 2}));
  EXPECT_NEAR(node.improvement, 0.0, 1e-15);
}

// Three reasons to refuse: the node is marked terminal, it has no categories left, or its samples
// weigh nothing. The stale improvement of 3 must be cleared even though there is nothing to
// search.
TEST(CategoricalClassificationSplitter, SomeNodesCannotBeSplit) {
  SplitterData data(categoryIndicators(2, {0, 1}), {0, 1});
  const auto splitter = data.splitter();

  CategoricalSplitCandidate terminal = nodeOf(splitter, {0, 1});
  terminal.terminal = true;
  EXPECT_FALSE(splitter.findBestSplit(terminal, 1));

  CategoricalSplitCandidate noCategories = nodeOf(splitter, {0, 1});
  noCategories.categories.clear();
  noCategories.improvement = 3.0;
  EXPECT_FALSE(splitter.findBestSplit(noCategories, 1));
  EXPECT_EQ(noCategories.improvement, 0.0);

  data.weights = {0, 0};
  const auto weightless = data.splitter();
  CategoricalSplitCandidate node = nodeOf(weightless, {0, 1});
  EXPECT_FALSE(weightless.findBestSplit(node, 1));
}

TEST(CategoricalClassificationSplitter, ChildrenPeelTheCategoryOff) {
  SplitterData data(categoryIndicators(3, {0, 1, 2, 1}), {0, 1, 0, 1});
  // The reversed order shows that the remaining child keeps the feature rows in the order given,
  // without the row that was split on.
  data.featureIndices = {2, 1, 0};
  data.weights = {1, 2, 3, 4};
  const auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(splitter, {0, 1, 2, 3});
  node.depth = 4;
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  ASSERT_EQ(node.splitCategory, 1u);
  const std::vector<CategoricalSplitCandidate> children = splitter.makeChildren(node);
  ASSERT_EQ(children.size(), 2u);

  // The samples outside the category come first and stay open to further splits. Their weight is 1
  // + 3 = 4.
  const CategoricalSplitCandidate& other = children[0];
  EXPECT_EQ(other.depth, 5u);
  EXPECT_EQ(other.samples, (Samples{0, 2}));
  EXPECT_EQ(other.categories, (Samples{2, 0}));
  EXPECT_EQ(other.numSamples, 2u);
  EXPECT_EQ(other.weight, 4.0);
  EXPECT_EQ(other.impurity, 0.0);
  EXPECT_FALSE(other.terminal);

  // The category's own samples weigh 2 + 4 = 6. This child is terminal and has no categories left,
  // so a category once taken off is never divided again.
  const CategoricalSplitCandidate& category = children[1];
  EXPECT_EQ(category.depth, 5u);
  EXPECT_EQ(category.samples, (Samples{1, 3}));
  EXPECT_TRUE(category.categories.empty());
  EXPECT_EQ(category.weight, 6.0);
  EXPECT_TRUE(category.terminal);
  EXPECT_EQ(category.nodeId, 0u);
}

TEST(CategoricalClassificationSplitter, RefusesCriteriaOtherThanImpurities) {
  const std::string message = "CategoricalClassificationSplitter requires Gini or Entropy";
  SplitterData data(categoryIndicators(1, {0, -1}), {0, 1});
  for (const int value : {2, 3, 4}) {
    EXPECT_EQ(messageOf([&] { data.splitter(static_cast<LearningCriterion>(value)); }), message) << value;
  }
  // The criterion is checked when scoring too, because the member can be changed after
  // construction.
  auto splitter = data.splitter();
  splitter.criterion = LearningCriterion::AbsoluteError;
  EXPECT_EQ(messageOf([&] { splitter.score({0, 1}); }), message);
}

}  // namespace
