/*
 * Checks how the classification adapter turns leaf predictions, labels and weights into rewards,
 * care sets and node statistics. Tests build a small fan, a root whose children are leaves, and
 * wrap it in an adapter along with X, y and w. They then either read the care set that comes back
 * or look at the tree itself, which the adapter changes in place. The last test covers the inputs
 * the constructor refuses, so the trees must be consistent before an adapter is built on them.
 */
#include <gtest/gtest.h>

#include "support/hand_built_trees.hpp"
#include "support/threshold_router.hpp"
#include "tao/classification_tao_adapter.hpp"

namespace {

using Samples = std::vector<unsigned long long>;
using testing_trees::ClassWeights;

// The root routes on row 0 at 0.5, 1.5 and so on, so an all-zero X would send its samples to child
// 0. The care set tests still expect other children to be good, because goodness comes from the
// leaves' predictions and not from the current routing.
void buildFan(ClassificationLumardTree& tree, const std::vector<ClassWeights>& leafWeights,
              std::vector<unsigned long> classCounts) {
  testing_trees::makeClassificationFan(tree, leafWeights, std::move(classCounts));
}

std::vector<unsigned long> childrenOf(const ClassificationLumardTree& tree) { return tree.childIndices[0]; }

// FAIL returns from this function instead of throwing under the default GoogleTest settings, so
// the handler does not swallow it. The comparison is of text, since message is a std::string, and
// it must match in full.
template <typename Fn>
void expectMessage(Fn&& fn, const std::string& message) {
  try {
    fn();
    FAIL() << "expected: " << message;
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// With one output, the children that predict the label share a reward of 1 equally. A sample is a
// care sample only if some child earns more than another; its good children are those above the
// lowest reward.
struct RewardCase {
  std::vector<ClassWeights> leaves;
  std::vector<unsigned long> label;  // one per output
  std::vector<double> rewards;
  std::vector<unsigned long> goodChildren;  // empty: not a care sample
};

class CareSetTest : public ::testing::TestWithParam<RewardCase> {};

TEST_P(CareSetTest, RewardsAndGoodChildren) {
  const RewardCase& c = GetParam();
  ClassificationLumardTree tree;
  buildFan(tree, c.leaves, std::vector<unsigned long>(c.label.size(), 3));
  const arma::Mat<float> X(2, 1, arma::fill::zeros);
  arma::Mat<unsigned long> y(c.label.size(), 1);
  for (std::size_t o = 0; o < c.label.size(); ++o) y(o, 0) = c.label[o];
  // 2.5 is exact in float and double, so the equality checks below need no tolerance. The expected
  // rewards are not scaled by this weight; it appears only in careWeights and trainWeights.
  const arma::Row<float> w = {2.5f};
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);

  // The fan numbers its leaves from 1, so the child at position p is node p + 1. Rewards and good
  // children are given by position, not by node id.
  std::vector<unsigned long> leaves;
  for (unsigned long k = 1; k <= c.leaves.size(); ++k) leaves.push_back(k);
  std::vector<double> rewards;
  adapter.childRewards(leaves, 0, rewards);
  EXPECT_EQ(rewards, c.rewards);

  const tao::NodeCareSet care = adapter.buildCareSet({0}, childrenOf(tree));
  if (c.goodChildren.empty()) {
    EXPECT_TRUE(care.samples.empty());
    EXPECT_EQ(care.trainLabels.n_elem, 0u);
    return;
  }
  EXPECT_EQ(care.samples, Samples{0});
  EXPECT_EQ(care.rewards, c.rewards);
  EXPECT_EQ(care.careWeights, std::vector<double>{2.5});
  EXPECT_EQ(std::vector<unsigned long>(care.trainLabels.begin(), care.trainLabels.end()), c.goodChildren);
  EXPECT_TRUE(arma::all(care.trainWeights == 2.5f));  // each row carries the full weight
}

// The heaviest class is the prediction: weight 3 picks class 0 here, and weight 2 picks class 1
// below. Neither leaf predicts class 2, which lets a test make a sample that no child serves.
const ClassWeights kPredicts0 = {{3, 1, 0}};
const ClassWeights kPredicts1 = {{0, 2, 1}};

INSTANTIATE_TEST_SUITE_P(
    ClassificationTaoAdapter, CareSetTest,
    ::testing::Values(
        RewardCase{{kPredicts0, kPredicts1}, {1}, {0, 1}, {1}},
        RewardCase{{kPredicts1, kPredicts1}, {1}, {0.5, 0.5}, {}},                   // both right
        RewardCase{{kPredicts0, kPredicts0}, {1}, {0, 0}, {}},                       // neither right
        RewardCase{{kPredicts1, kPredicts0, kPredicts1}, {1}, {0.5, 0, 0.5}, {0, 2}},
        RewardCase{{{{2, 2, 1}}, {{0, 0, 0}}}, {0}, {0.5, 0.5}, {}},                 // ties predict class 0
        // two outputs, leaves getting 0, 1 and 2 outputs right: both better than the worst are good
        RewardCase{{{{0, 1, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 0, 0}}}, {0, 0}, {0, 0.5, 1},
                   {1, 2}}));

// Labels 0, 1 and 2 include one the leaf gets right and two it gets wrong, yet a single child
// leaves nothing to choose between, so no sample is kept and the dummy child stays at position 0.
TEST(ClassificationTaoAdapter, OneChildGivesEmptyCareSet) {
  ClassificationLumardTree tree;
  buildFan(tree, {kPredicts0}, {3});
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Mat<unsigned long> y = {{0, 1, 2}};
  const arma::Row<float> w(3, arma::fill::ones);
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);
  const tao::NodeCareSet care = adapter.buildCareSet({0, 1, 2}, childrenOf(tree));
  EXPECT_TRUE(care.samples.empty());
  EXPECT_EQ(care.trainLabels.n_elem, 0u);
  EXPECT_EQ(care.dummyChild, 0u);
}

TEST(ClassificationTaoAdapter, RowLayoutAndDummyChild) {
  ClassificationLumardTree tree;
  buildFan(tree, {kPredicts0, kPredicts1, kPredicts1}, {3});
  arma::Mat<float> X = {{10, 20, 30, 40}, {1, 2, 3, 4}};
  const arma::Mat<unsigned long> y = {{0, 1, 2, 0}};
  const arma::Row<float> w = {1.0f, 0.75f, 5.0f, 0.5f};
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);
  const tao::NodeCareSet care = adapter.buildCareSet({0, 1, 2, 3}, childrenOf(tree));
  // sample 2 (class 2) is served by no child; 1 goes to children 1 and 2
  EXPECT_EQ(care.samples, (Samples{0, 1, 3}));
  // A care sample has one training row per good child, in child order: sample 0 gives label 0,
  // sample 1 gives 1 and 2, and sample 3 gives 0. Sample 3 therefore starts at row 3, as
  // firstTrainRows records.
  EXPECT_EQ(std::vector<unsigned long>(care.trainLabels.begin(), care.trainLabels.end()),
            (std::vector<unsigned long>{0, 1, 2, 0}));
  EXPECT_EQ(care.firstTrainRows, (Samples{0, 1, 3}));
  // The result follows the requested order of rows, here 1 before 0, and sample 1's values appear
  // twice because it has two training rows.
  EXPECT_TRUE(arma::approx_equal(tao::trainingValues(care, X, {1, 0}), arma::Mat<float>({{1, 2, 2, 4}, {10, 20, 20, 40}}),
                                 "absdiff", 0));
  EXPECT_EQ(care.dummyChild, 0u);  // child totals 1.5, 0.75, 0.75
}

// Sample 0 favours child 1 and sample 1 favours child 0, both with weight 2. The tie must go to
// position 0 even though child 1 is credited by the earlier sample.
TEST(ClassificationTaoAdapter, DummyChildTieGoesToLowerPosition) {
  ClassificationLumardTree tree;
  buildFan(tree, {kPredicts0, kPredicts1}, {3});
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  const arma::Mat<unsigned long> y = {{1, 0}};
  const arma::Row<float> w = {2.0f, 2.0f};
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);
  EXPECT_EQ(adapter.buildCareSet({0, 1}, childrenOf(tree)).dummyChild, 0u);
}

TEST(ClassificationTaoAdapter, RecomputesClassWeightsOfEveryNode) {
  ClassificationLumardTree tree;
  buildFan(tree, {kPredicts0, kPredicts1}, {2, 3});
  // kPredicts0 and kPredicts1 hold one output but this tree has two, and the constructor requires
  // a class-weight vector per output in each leaf. These zeros supply the right shape before the
  // adapter is built.
  tree.nodeClassWeights[1] = {{0, 0}, {0, 0, 0}};
  tree.nodeClassWeights[2] = {{0, 0}, {0, 0, 0}};
  const arma::Mat<float> X(1, 3, arma::fill::zeros);
  const arma::Mat<unsigned long> y = {{0, 1, 1}, {2, 0, 2}};
  const arma::Row<float> w = {1.0f, 2.0f, 4.0f};
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);
  // The lists are indexed by node id and taken as given. Weights 1, 2 and 4 have distinct sums, so
  // a total shows which samples went in: the root's 6 for class 1 of output 0 is samples 1 and 2.
  adapter.recomputeLeafStats({{0, 1, 2}, {1, 2}, {}});
  EXPECT_EQ(tree.nodeClassWeights[0], (ClassWeights{{1, 6}, {2, 0, 5}}));
  EXPECT_EQ(tree.nodeClassWeights[1], (ClassWeights{{0, 6}, {2, 0, 4}}));
  EXPECT_EQ(tree.nodeClassWeights[2], (ClassWeights{{0, 0}, {0, 0, 0}}));  // unreached: zeros, right lengths
}

TEST(ClassificationTaoAdapter, RefreshesBinStatistics) {
  ClassificationLumardTree tree;
  buildFan(tree, {kPredicts0, kPredicts1}, {3});
  ShapeFunctionNode& root = tree.nodes[0];
  // Stale moments are planted so that the refresh can be seen to clear them.
  root.binMoments = {{{1.0, 2.0}}};
  const arma::Mat<float> X = {{0.1f, 0.9f, 0.2f, std::nanf("")}};
  const arma::Mat<unsigned long> y = {{2, 1, 2, 0}};
  const arma::Row<float> w = {1.0f, 2.0f, 3.0f, 4.0f};
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);
  // With the threshold at 0.5, samples 0, 1 and 3 fall in bins 0, 1 and 2, the last because its
  // value is NaN. Sample 2 is left out of the list, so its weight of 3 must not show up in bin 0.
  adapter.refreshNodeBinMetadata(root, {0, 1, 3});
  EXPECT_EQ(root.binNumSamples, (Samples{1, 1, 1}));
  EXPECT_EQ(root.binWeights, (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(root.binClassWeights, (std::vector<ClassWeights>{{{0, 0, 1}}, {{0, 2, 0}}, {{4, 0, 0}}}));
  EXPECT_TRUE(root.binMoments.empty());

  root.binToPartition = {0, 1};  // the bin of non-finite values has no entry
  expectMessage([&] { adapter.refreshNodeBinMetadata(root, {3}); },
                "ClassificationTaoAdapter: accepted router bin out of range");
  // This check comes last because the ones above need the discretizer to find a bin.
  root.innerDiscretizer.reset();
  expectMessage([&] { adapter.refreshNodeBinMetadata(root, {0}); },
                "ClassificationTaoAdapter: accepted router has no discretizer");
}

TEST(ClassificationTaoAdapter, RefusesInconsistentInputsWhenBuilt) {
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  const arma::Row<float> w(2, arma::fill::ones);
  {
    ClassificationLumardTree tree;
    buildFan(tree, {kPredicts0, kPredicts1}, {3});
    const arma::Mat<unsigned long> y(2, 2, arma::fill::zeros);
    expectMessage([&] { tao::ClassificationTaoAdapter(tree, X, y, w); },
                  "ClassificationTaoAdapter: y.n_rows must match tree nOutputs");
  }
  {
    ClassificationLumardTree tree;
    buildFan(tree, {kPredicts0, kPredicts1}, {3});
    // Classes run from 0 to 2, so 3 is the smallest label to be refused.
    const arma::Mat<unsigned long> y = {{1, 3}};
    expectMessage([&] { tao::ClassificationTaoAdapter(tree, X, y, w); },
                  "ClassificationTaoAdapter: label 3 of output 0 is not below its class count 3");
  }
  // Valid labels for the two remaining cases, so that only the damaged class weights can cause the
  // refusal.
  const arma::Mat<unsigned long> y = {{1, 2}};
  {
    ClassificationLumardTree tree;
    buildFan(tree, {kPredicts0, kPredicts1}, {3});
    tree.nodeClassWeights.pop_back();
    expectMessage([&] { tao::ClassificationTaoAdapter(tree, X, y, w); },
                  "ClassificationTaoAdapter: nodeClassWeights must have one entry per node");
  }
  {
    ClassificationLumardTree tree;
    buildFan(tree, {kPredicts0, kPredicts1}, {3});
    // The outer vector keeps its three entries, so the check of one entry per node passes and the
    // one on the leaf's own contents is reached.
    tree.nodeClassWeights[2].clear();
    expectMessage([&] { tao::ClassificationTaoAdapter(tree, X, y, w); },
                  "ClassificationTaoAdapter: nodeClassWeights of leaf 2 must hold one class-weight vector per output");
  }
}

}  // namespace
