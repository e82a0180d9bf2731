/*
 * Checks how samples travel down small hand-built trees, in bulk through computeNodeSamples and
 * routeSubtreeSamples and one at a time through walkToLeaf. Matrices hold one feature per row and
 * one sample per column, and the sample lists are indexed by node id. GoogleTest builds a fresh
 * fixture for each test, so a test may rewrite routing tables without affecting the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/hand_built_trees.hpp"
#include "tao/lumard_tao_adapter.hpp"
#include "tao/node_samples.hpp"

namespace {

using testing_trees::splitOn;

// Root (0) splits row 0 at 0.5 into leaf 1 and node 2; node 2 splits row 1 at
// 0 and 10 into leaves 3, 4 and 5.
class TwoLevelTree : public ::testing::Test {
 protected:
  TwoLevelTree() {
    // The six nodes are appended first so that ids 0 to 5 exist when the splits name them as
    // children.
    for (int i = 0; i < 6; ++i) tree.appendLeaf();
    splitOn(tree, 0, 0, {0.5}, {1, 2});
    splitOn(tree, 2, 1, {0.0, 10.0}, {3, 4, 5});
  }
  ClassificationLumardTree tree;
  const float nan = std::numeric_limits<float>::quiet_NaN();
};

// A minimal concrete adapter: the tao-specific operations are not needed here.
class PlainAdapter : public tao::LumardTaoAdapter {
 public:
  using LumardTaoAdapter::LumardTaoAdapter;
  LearningCriterion routerCriterion() const override { return LearningCriterion::Gini; }
  tao::NodeCareSet careSetOf(const std::vector<unsigned long long>&, const std::vector<unsigned long>&,
                             const std::vector<tao::CurrentPath>*) const override {
    return {};
  }
  void recomputeLeafStats(const std::vector<std::vector<unsigned long long>>&) override {}
  void refreshNodeBinMetadata(ShapeFunctionNode&, const std::vector<unsigned long long>&) override {}
  void recomputeNodeStats(const std::vector<std::vector<unsigned long long>>&,
                          const std::vector<unsigned long>&) override {}
};

TEST_F(TwoLevelTree, ListsSamplesOfEveryNodeInIncreasingOrder) {
  // Sample 5 has no value in row 0; the root sends it to leaf 1, so its 3 in row 1 plays no part.
  const arma::Mat<float> X = {{0, 1, 1, 0, 1, nan}, {0, -5, 5, 0, 50, 3}};
  const auto lists = tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
  using L = std::vector<unsigned long long>;
  EXPECT_EQ(lists, (std::vector<L>{{0, 1, 2, 3, 4, 5}, {0, 3, 5}, {1, 2, 4}, {1}, {2}, {4}}));
}

TEST_F(TwoLevelTree, SubtreeRoutingRebuildsOnlyTheSubtreeAndNamesTheMovedLists) {
  const arma::Mat<float> X = {{0, 1, 1, 0, 1, nan}, {0, -5, 5, 0, 50, 3}};
  auto lists = tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
  lists[1] = {42};  // outside the subtree: left alone
  // Reversing the first three entries swaps leaves 3 and 5: sample 1 (-5, bin 0) now goes to leaf
  // 5 and sample 4 (50, bin 2) to leaf 3. Sample 2 (5, bin 1) stays in leaf 4, so 4 is not among
  // the returned ids.
  tree.nodes[2].binToPartition = {2, 1, 0, 0};
  EXPECT_EQ(tao::routeSubtreeSamples(tree.nodes, tree.childIndices, 2, X, lists), (std::vector<unsigned long>{3, 5}));
  using L = std::vector<unsigned long long>;
  EXPECT_EQ(lists, (std::vector<L>{{0, 1, 2, 3, 4, 5}, {42}, {1, 2, 4}, {4}, {2}, {1}}));
}

TEST_F(TwoLevelTree, SingleLeafAndEmptyData) {
  ClassificationLumardTree leafOnly;
  leafOnly.appendLeaf();
  const arma::Mat<float> X(2, 3, arma::fill::zeros);
  EXPECT_EQ(tao::computeNodeSamples(leafOnly.nodes, leafOnly.childIndices, 0, X),
            (std::vector<std::vector<unsigned long long>>{{0, 1, 2}}));
  const arma::Mat<float> empty(2, 0);
  for (const auto& list : tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, empty)) {
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(TwoLevelTree, WalkToLeafFollowsRouting) {
  // Sample 0 lies exactly on node 2's threshold of 0. A value equal to a threshold belongs to the
  // lower bin, hence leaf 3 when its walk starts at node 2.
  const arma::Mat<float> X = {{0, 1, 1}, {0, -5, 50}};
  const arma::Row<float> w(3, arma::fill::ones);
  PlainAdapter adapter(tree, X, w);
  EXPECT_EQ(adapter.walkToLeaf(0, 0), 1u);
  EXPECT_EQ(adapter.walkToLeaf(0, 1), 3u);
  EXPECT_EQ(adapter.walkToLeaf(0, 2), 5u);
  // forced into a child: routing goes on from there
  EXPECT_EQ(adapter.walkToLeaf(2, 0), 3u);
  // a leaf is returned without reading X
  EXPECT_EQ(adapter.walkToLeaf(1, 999), 1u);
}

TEST_F(TwoLevelTree, PartitionBeyondChildrenIsReported) {
  tree.nodes[2].binToPartition[1] = 3;  // node 2 has three children
  arma::Mat<float> X(2, 1);
  // The sample has to reach the altered entry: 1 > 0.5 leads to node 2, and 5 lies between 0 and
  // 10, which is bin 1.
  X(0, 0) = 1;
  X(1, 0) = 5;
  const arma::Row<float> w(1, arma::fill::ones);
  PlainAdapter adapter(tree, X, w);
  try {
    adapter.walkToLeaf(0, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tao::walkToLeaf: routed partition out of range");
  }
  try {
    tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tao::computeNodeSamples: routed partition out of range");
  }
}

TEST_F(TwoLevelTree, AccessorsViewTheTree) {
  tree.innerParams.maxLeaves = 7;
  tree.criterion_ = LearningCriterion::Entropy;
  const arma::Mat<float> X(4, 2, arma::fill::zeros);
  const arma::Row<float> w(2, arma::fill::ones);
  PlainAdapter adapter(tree, X, w);
  // Equal addresses show that the adapter refers to the tree's own tables and holds no copies.
  EXPECT_EQ(&adapter.nodes(), &tree.nodes);
  EXPECT_EQ(&adapter.childIndices(), &tree.childIndices);
  EXPECT_EQ(adapter.numFeatures(), 4u);
  EXPECT_EQ(adapter.innerParams().maxLeaves, 7u);
  EXPECT_EQ(adapter.criterion(), LearningCriterion::Entropy);
}

TEST(ArgMax, FirstStrictMaximumWins) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> values;
    unsigned long expected;
  };
  // Ties keep the earliest index, and an empty list gives 0, just like a maximum in first place.
  // Comparisons with NaN are false, so a NaN never replaces the current best, and a leading NaN is
  // never replaced: {nan, 4, 5} gives 0.
  for (const Case& c : std::vector<Case>{{{1, 3, 3}, 1},
                                         {{}, 0},
                                         {{5}, 0},
                                         {{2, nan, 1}, 0},
                                         {{nan, 4, 5}, 0},
                                         {{0, 0, 0}, 0},
                                         {{-1, -0.5, -2}, 1}}) {
    EXPECT_EQ(tao::LumardTaoAdapter::argMax(c.values), c.expected);
  }
}

}  // namespace
