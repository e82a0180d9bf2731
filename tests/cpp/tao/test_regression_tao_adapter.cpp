#include <gtest/gtest.h>

#include <cmath>

#include "support/hand_built_trees.hpp"
#include "tao/regression_tao_adapter.hpp"

namespace {

using Samples = std::vector<unsigned long long>;

// A root (id 0) over row 0 with one leaf child per entry of `leafValues`.
void buildFan(RegressionLumardTree& tree, const std::vector<double>& leafValues, LearningCriterion criterion) {
  // The tree must be empty on entry: the root then gets id 0 and the leaf for entry k gets id k +
  // 1, the order in which leafValues is filled below.
  const unsigned long root = tree.appendLeaf();
  std::vector<unsigned long> children;
  std::vector<double> thresholds;
  for (std::size_t k = 0; k < leafValues.size(); ++k) {
    children.push_back(tree.appendLeaf());
    // Thresholds lie halfway between whole numbers, one fewer than the leaves: three leaves give
    // 0.5 and 1.5, so a value of 1 reaches the second leaf.
    if (k > 0) thresholds.push_back(static_cast<double>(k) - 0.5);
  }
  testing_trees::splitOn(tree, root, 0, thresholds, children);
  tree.criterion_ = criterion;
  tree.nOutputs = 1;
  tree.leafValues.assign(1, {0.0});
  for (const double v : leafValues) tree.leafValues.push_back({v});
  tree.nodeMoments.assign(tree.nodes.size(), {{0.0f, 0.0f}});
  // 99 is a marker that no test data would produce as a count, so an entry that was not rewritten
  // can be recognised.
  tree.nodeNumSamples.assign(tree.nodes.size(), 99);
  tree.fitted = true;
}

struct RewardCase {
  LearningCriterion loss;
  std::vector<double> leaves;
  float target;
  std::vector<double> rewards;
  // These are positions among the children, not node ids: position 1 is node 2 in the fan.
  std::vector<unsigned long> goodChildren;  // empty: not a care sample
};

class RegressionCareSetTest : public ::testing::TestWithParam<RewardCase> {};

TEST_P(RegressionCareSetTest, RewardsAndGoodChildren) {
  const RewardCase& c = GetParam();
  RegressionLumardTree tree;
  buildFan(tree, c.leaves, c.loss);
  const arma::Mat<float> X(1, 1, arma::fill::zeros);
  const arma::Mat<float> y(1, 1, arma::fill::value(c.target));
  const arma::Row<float> w = {1.0f};
  tao::RegressionTaoAdapter adapter(tree, X, y, w);

  std::vector<unsigned long> leaves;
  for (unsigned long k = 1; k <= c.leaves.size(); ++k) leaves.push_back(k);
  std::vector<double> rewards(leaves.size());
  // childRewards takes leaf ids and fills a vector the caller has already sized. A reward is the
  // negated loss: leaf value 1 against target 2.5 gives -2.25 squared and -1.5 absolute.
  adapter.childRewards(leaves, 0, rewards);
  EXPECT_EQ(rewards, c.rewards);

  const tao::NodeCareSet care = adapter.buildCareSet({0}, tree.childIndices[0]);
  EXPECT_EQ(std::vector<unsigned long>(care.trainLabels.begin(), care.trainLabels.end()), c.goodChildren);
  // When all children earn the same reward, as with leaves {2, 2}, the choice of child does not
  // matter and the sample is left out. Otherwise a good child need not be the best one: rewards
  // {-4, -2, -1} make both 1 and 2 good.
  EXPECT_EQ(care.samples.size(), c.goodChildren.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    RegressionTaoAdapter, RegressionCareSetTest,
    ::testing::Values(RewardCase{LearningCriterion::SquaredError, {1.0, 3.0}, 2.5f, {-2.25, -0.25}, {1}},
                      RewardCase{LearningCriterion::AbsoluteError, {1.0, 3.0}, 2.5f, {-1.5, -0.5}, {1}},
                      RewardCase{LearningCriterion::SquaredError, {2.0, 2.0}, 2.5f, {-0.25, -0.25}, {}},
                      RewardCase{LearningCriterion::SquaredError, {0.0, 3.0, 1.0}, 2.0f, {-4, -1, -1}, {1, 2}},
                      RewardCase{LearningCriterion::AbsoluteError, {-2.0, 0.0, 1.0}, 2.0f, {-4, -2, -1}, {1, 2}}));

TEST(RegressionTaoAdapter, SquaredLossLeavesGetMeansMomentsAndCounts) {
  RegressionLumardTree tree;
  buildFan(tree, {0.0, 0.0, 0.0}, LearningCriterion::SquaredError);
  const arma::Mat<float> X(1, 4, arma::fill::zeros);
  const arma::Mat<float> y = {{1, 3, 5, 7}};
  const arma::Row<float> w = {1, 3, 0, 0};
  tao::RegressionTaoAdapter adapter(tree, X, y, w);
  tree.leafValues[0] = {42.0};
  adapter.recomputeLeafStats({{0, 1, 2, 3}, {0, 1}, {}, {2, 3}});
  EXPECT_EQ(tree.leafValues[0], std::vector<double>{42.0});  // internal nodes keep their statistics
  // The weighted mean is (1*1 + 3*3) / 4 = 2.5. The moments below are the weighted sums of y and
  // of y squared: 10 and 1 + 27 = 28.
  EXPECT_EQ(tree.leafValues[1], std::vector<double>{2.5});
  EXPECT_EQ(tree.nodeMoments[1], (std::vector<std::array<float, 2>>{{10.0f, 28.0f}}));
  EXPECT_EQ(tree.leafValues[2], std::vector<double>{0.0});  // no samples
  EXPECT_EQ(tree.nodeMoments[2], (std::vector<std::array<float, 2>>{{0.0f, 0.0f}}));
  EXPECT_EQ(tree.leafValues[3], std::vector<double>{0.0});  // samples of total weight 0
  // Counts ignore weights, so leaf 3 has 2 samples although their total weight is 0. The root
  // keeps its marker.
  EXPECT_EQ(tree.nodeNumSamples, (Samples{99, 2, 0, 2}));
}

TEST(RegressionTaoAdapter, AbsoluteLossLeavesGetWeightedMedians) {
  RegressionLumardTree tree;
  buildFan(tree, {0.0, 0.0, 0.0}, LearningCriterion::AbsoluteError);
  tree.nodeMoments.resize(2);  // entries beyond the table are skipped
  const arma::Mat<float> X(1, 5, arma::fill::zeros);
  const arma::Mat<float> y = {{1, 2, 3, 1, 2}};
  const arma::Row<float> w(5, arma::fill::ones);
  tao::RegressionTaoAdapter adapter(tree, X, y, w);
  EXPECT_EQ(adapter.routerCriterion(), LearningCriterion::Gini);
  adapter.recomputeLeafStats({{}, {0, 1, 2}, {3, 4}, {}});
  EXPECT_EQ(tree.leafValues[1], std::vector<double>{2.0});
  // Leaf 2 holds targets 1 and 2 with weight 1 each. After the first, the cumulative weight is 1
  // of 2, so the median is the midpoint of the two targets.
  EXPECT_EQ(tree.leafValues[2], std::vector<double>{1.5});  // cumulative weight hits exactly half
  EXPECT_EQ(tree.leafValues[3], std::vector<double>{0.0});
  EXPECT_TRUE(tree.nodeMoments[1].empty());
  EXPECT_EQ(tree.nodeMoments.size(), 2u);
}

TEST(RegressionTaoAdapter, RefreshesBinMoments) {
  RegressionLumardTree tree;
  buildFan(tree, {0.0, 1.0}, LearningCriterion::SquaredError);
  ShapeFunctionNode& root = tree.nodes[0];
  // Class weights have no place in a regression node; this entry is planted to show that the
  // refresh clears it.
  root.binClassWeights = {{{1.0}}};
  const arma::Mat<float> X = {{0.1f, 0.9f, 0.2f}};
  const arma::Mat<float> y = {{2, 4, 6}};
  const arma::Row<float> w = {1, 2, 3};
  tao::RegressionTaoAdapter adapter(tree, X, y, w);
  adapter.refreshNodeBinMetadata(root, {0, 1, 2});
  // Samples 0 and 2 lie below 0.5 and sample 1 above. The third bin, past the two that the
  // threshold makes, stays empty but still gets an entry in each table.
  EXPECT_EQ(root.binNumSamples, (Samples{2, 1, 0}));
  EXPECT_EQ(root.binWeights, (std::vector<double>{4, 2, 0}));
  using Moments = std::vector<std::array<double, 2>>;
  // Bin 0 holds targets 2 and 6 with weights 1 and 3: 2 + 18 = 20 and 4 + 108 = 112.
  EXPECT_EQ(root.binMoments, (std::vector<Moments>{{{20.0, 112.0}}, {{8.0, 32.0}}, {{0.0, 0.0}}}));
  EXPECT_TRUE(root.binClassWeights.empty());

  tree.criterion_ = LearningCriterion::AbsoluteError;
  tao::RegressionTaoAdapter absolute(tree, X, y, w);
  absolute.refreshNodeBinMetadata(root, {0, 1, 2});
  // The moments filled by the squared-loss refresh must not outlive a refresh under absolute loss,
  // while counts and weights are kept for both losses.
  EXPECT_TRUE(root.binMoments.empty());
  EXPECT_EQ(root.binWeights, (std::vector<double>{4, 2, 0}));
}

TEST(RegressionTaoAdapter, RefusesShortTablesAndMismatchedTargets) {
  RegressionLumardTree tree;
  buildFan(tree, {0.0, 1.0}, LearningCriterion::SquaredError);
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  const arma::Mat<float> y(2, 2, arma::fill::zeros);
  const arma::Row<float> w(2, arma::fill::ones);
  tao::RegressionTaoAdapter adapter(tree, X, y, w);
  try {
    adapter.checkOutputCount();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "y has 2 outputs, but the tree was fitted on 1");
  }
  tree.leafValues.pop_back();
  try {
    tao::RegressionTaoAdapter(tree, X, y, w);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "RegressionTaoAdapter: leafValues must have one entry per node");
  }
}

}  // namespace
