/*
 * Drives the tree builder with a scripted router instead of real data and checks which nodes it
 * searches and which it splits, in which order. The script answers three callbacks: whether a node
 * has a split, what its children are, and a record of each split made. Without a leaf budget
 * growth is depth first with the last child first; with one, the largest improvement goes first.
 * The tests cover the limits on depth, leaves, purity and improvement, and how failures inside
 * callbacks surface.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "routers/builder/tree_builder.hpp"

namespace {

// A node of a scripted binary tree; the children of node i are 2i + 1 and 2i + 2.
struct Node {
  unsigned long long depth = 0;
  double impurity = 1.0;
  double improvement = 0.0;
  int id = 0;
};

// The builder's view of a router: which nodes have a split (and its
// improvement), which nodes are pure, and what the builder asked for.
struct ScriptedRouter {
  // A node missing here has no split and stays a leaf.
  std::map<int, double> splits;     // node -> improvement of its best split
  std::map<int, double> impurities;  // node -> impurity; 1 when absent
  std::vector<int> offered;          // canSplit calls, in order
  std::vector<int> expanded;         // record calls, in order
  std::vector<unsigned long long> minSamplesSeen;

  // Runs one growth and returns the ids of the split nodes in order. Zero means no limit for
  // maxDepth and maxLeaves. The logs are appended to and never cleared, so a test should use a new
  // router for each growth.
  std::vector<int> grow(unsigned long long maxDepth, unsigned long long maxLeaves, double minImpurityDecrease = 0.0,
                        double rootImpurity = 1.0) {
    const TreeBuilder<Node> builder(5, minImpurityDecrease, maxDepth, maxLeaves);
    Node root{0, rootImpurity, 0.0, 0};
    builder.buildTree(
        root,
        [this](Node& node, unsigned long long minSamplesLeaf) {
          offered.push_back(node.id);
          minSamplesSeen.push_back(minSamplesLeaf);
          const auto it = splits.find(node.id);
          if (it == splits.end()) return false;
          // The builder reads the improvement from the node itself, to rank it and to hold it
          // against the minimum decrease.
          node.improvement = it->second;
          return true;
        },
        [this](Node& node) {
          std::vector<Node> children;
          // The left child comes first; the expected orders of the tests depend on it.
          for (const int id : {2 * node.id + 1, 2 * node.id + 2}) {
            const auto it = impurities.find(id);
            children.push_back({node.depth + 1, it == impurities.end() ? 1.0 : it->second, 0.0, id});
          }
          return children;
        },
        [this](Node& parent, std::vector<Node>& children) {
          // Usable here because the callback returns void. A failure leaves the lambda before the
          // split is logged.
          ASSERT_EQ(children.size(), 2u);
          expanded.push_back(parent.id);
        });
    return expanded;
  }
};

// Every node of the first `levels` levels can be split.
ScriptedRouter fullTree(int levels) {
  ScriptedRouter router;
  for (int id = 0; id < (1 << levels) - 1; ++id) router.splits[id] = 1.0 / (id + 1);
  return router;
}

// An impurity of exactly epsilon still counts as pure, while twice epsilon does not. In the second
// case the root is split, and its children 1 and 2 are offered but have no split.
TEST(TreeBuilder, PureRootIsNeverOffered) {
  for (const double impurity : {0.0, std::numeric_limits<double>::epsilon()}) {
    ScriptedRouter router = fullTree(3);
    EXPECT_TRUE(router.grow(0, 0, 0.0, impurity).empty());
    EXPECT_TRUE(router.offered.empty());
  }
  ScriptedRouter barelyImpure = fullTree(1);
  barelyImpure.grow(0, 0, 0.0, 2 * std::numeric_limits<double>::epsilon());
  EXPECT_EQ(barelyImpure.offered, (std::vector<int>{0, 1, 2}));
}

// The root is still searched, but splitting it would make two leaves.
TEST(TreeBuilder, LeafBudgetOfOneSearchesTheRootButKeepsIt) {
  ScriptedRouter router = fullTree(3);
  EXPECT_TRUE(router.grow(0, 1).empty());
  EXPECT_EQ(router.offered, std::vector<int>{0});
}

// A budget of L leaves allows L - 1 two-way splits, best first, whatever the depth limit.
class LeafBudget : public ::testing::TestWithParam<unsigned long long> {};

TEST_P(LeafBudget, SpendsTheBudgetOnTheLargestImprovements) {
  const unsigned long long maxLeaves = GetParam();
  // The tree has four levels of splits, so a depth limit of 10 never binds and must give the same
  // result as no limit.
  for (const unsigned long long maxDepth : {0ull, 10ull}) {
    ScriptedRouter router = fullTree(4);  // improvement 1 / (id + 1): smaller ids first
    const std::vector<int> expanded = router.grow(maxDepth, maxLeaves);
    ASSERT_EQ(expanded.size(), maxLeaves - 1);
    for (std::size_t i = 0; i < expanded.size(); ++i) EXPECT_EQ(expanded[i], static_cast<int>(i));
  }
}

// The scripted tree has 15 splits and could reach 16 leaves, so even the budget of 15 leaves one
// split unmade.
INSTANTIATE_TEST_SUITE_P(TreeBuilder, LeafBudget, ::testing::Values(2ull, 3ull, 4ull, 7ull, 15ull));

TEST(TreeBuilder, LeafBudgetLargerThanTheTreeGrowsEverySplit) {
  ScriptedRouter router = fullTree(2);
  EXPECT_EQ(router.grow(0, 100).size(), 3u);
}

// The children sit at depth 1, which is already the limit, so they become leaves without being
// searched.
TEST(TreeBuilder, DepthOneSplitsTheRootOnly) {
  ScriptedRouter router = fullTree(3);
  EXPECT_EQ(router.grow(1, 0), std::vector<int>{0});
  EXPECT_EQ(router.offered, std::vector<int>{0});
}

TEST(TreeBuilder, DepthLimitStopsOfferingAtThatDepth) {
  ScriptedRouter router = fullTree(4);
  // Children are offered left to right as they are created but split from the last one back. Node
  // 1 has the larger improvement, 1/2 against 1/3, and still comes after node 2: without a leaf
  // budget the improvement does not set the order.
  EXPECT_EQ(router.grow(2, 0), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(router.offered, (std::vector<int>{0, 1, 2}));  // nodes at depth 2 are never searched
}

// With the heap, the child with the larger improvement is split first; with a
// budget of three leaves the other stays a leaf.
struct BudgetOfThreeCase {
  double leftImprovement;
  double rightImprovement;
  int expandedChild;
};

class BudgetOfThree : public ::testing::TestWithParam<BudgetOfThreeCase> {};

TEST_P(BudgetOfThree, SplitsTheBetterChild) {
  ScriptedRouter router;
  router.splits = {{0, 0.5}, {1, GetParam().leftImprovement}, {2, GetParam().rightImprovement}};
  EXPECT_EQ(router.grow(0, 3), (std::vector<int>{0, GetParam().expandedChild}));
}

// In the last case both improvements are 0.2, and the left child, which entered the heap first,
// wins.
INSTANTIATE_TEST_SUITE_P(TreeBuilder, BudgetOfThree,
                         ::testing::Values(BudgetOfThreeCase{0.1, 0.3, 2}, BudgetOfThreeCase{0.3, 0.1, 1},
                                           BudgetOfThreeCase{0.2, 0.2, 1}));

TEST(TreeBuilder, UnlimitedGrowthIsDepthFirstLastChildFirst) {
  ScriptedRouter router;
  router.splits = {{0, 0.9}, {1, 0.1}, {2, 0.1}, {5, 0.1}};
  EXPECT_EQ(router.grow(0, 0), (std::vector<int>{0, 2, 5, 1}));
  // Splitting 0 offers 1 and 2, splitting 2 offers 5 and 6, splitting 5 offers 11 and 12; only
  // then is the waiting node 1 split, which offers 3 and 4.
  EXPECT_EQ(router.offered, (std::vector<int>{0, 1, 2, 5, 6, 11, 12, 3, 4}));
}

// Node 1, at 0.2, waits while the deeper nodes 5 and 6, at 0.4 and 0.3, are split. Five splits
// give six leaves, so the budget of 10 does not bind.
TEST(TreeBuilder, BestFirstGrowthFollowsImprovementAcrossLevels) {
  ScriptedRouter router;
  router.splits = {{0, 1.0}, {1, 0.2}, {2, 0.5}, {5, 0.4}, {6, 0.3}};
  EXPECT_EQ(router.grow(0, 10), (std::vector<int>{0, 2, 5, 6, 1}));
}

TEST(TreeBuilder, PureChildrenAreNotOffered) {
  ScriptedRouter router = fullTree(3);
  // Both children have a scripted split, so only their impurity can keep them from being offered.
  router.impurities = {{1, 0.0}, {2, std::numeric_limits<double>::epsilon()}};
  EXPECT_EQ(router.grow(0, 0), std::vector<int>{0});
  EXPECT_EQ(router.offered, std::vector<int>{0});
}

TEST(TreeBuilder, MinSamplesLeafIsPassedUnchanged) {
  ScriptedRouter router = fullTree(2);
  router.grow(0, 0);
  // `grow` passes 5 to the builder, and each search must receive it, deeper nodes included.
  EXPECT_EQ(router.minSamplesSeen, std::vector<unsigned long long>(router.offered.size(), 5));
}

// The improvement is granted a tolerance of 2^-52 against minImpurityDecrease.
struct ToleranceCase {
  double shortfall;
  bool split;
};

class ImprovementTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(ImprovementTolerance, DecidesTheSplit) {
  const double minImpurityDecrease = 1e-3;
  ScriptedRouter router;
  router.splits = {{0, minImpurityDecrease - GetParam().shortfall}};
  EXPECT_EQ(router.grow(0, 0, minImpurityDecrease).size(), GetParam().split ? 1u : 0u);
}

// 2^-52 is about 2.2e-16, so a shortfall of 1e-17 is forgiven and one of 1e-15 is not. The
// negative shortfall puts the improvement at 1.001, far above the limit.
INSTANTIATE_TEST_SUITE_P(TreeBuilder, ImprovementTolerance,
                         ::testing::Values(ToleranceCase{0.0, true}, ToleranceCase{1e-17, true},
                                           ToleranceCase{1e-15, false}, ToleranceCase{-1.0, true}));

TEST(TreeBuilder, TheImprovementLimitAppliesToTheRootWhenPopped) {
  ScriptedRouter router = fullTree(2);
  EXPECT_TRUE(router.grow(0, 0, 2.0).empty());
  EXPECT_EQ(router.offered, std::vector<int>{0});  // searched, then left a leaf
}

// A null argument becomes an empty std::function, which throws when it is called. Nothing limits
// the growth here and `yes` accepts every node, so the exception is also what ends each run.
TEST(TreeBuilder, EmptyCallbacksFailWithBadFunctionCall) {
  const TreeBuilder<Node> builder(1, 0.0, 0, 0);
  const auto yes = [](Node& node, unsigned long long) {
    node.improvement = 1.0;
    return true;
  };
  const auto two = [](Node& node) { return std::vector<Node>{{node.depth + 1}, {node.depth + 1}}; };
  const auto ignore = [](Node&, std::vector<Node>&) {};
  Node root;
  EXPECT_THROW(builder.buildTree(root, nullptr, two, ignore), std::bad_function_call);
  EXPECT_THROW(builder.buildTree(root, yes, nullptr, ignore), std::bad_function_call);
  EXPECT_THROW(builder.buildTree(root, yes, two, nullptr), std::bad_function_call);
}

TEST(TreeBuilder, CallbackExceptionsReachTheCaller) {
  const TreeBuilder<Node> builder(1, 0.0, 0, 3);
  Node root;
  // The root keeps its default improvement of 0, which meets the minimum decrease of 0, so growth
  // gets as far as asking for children. The explicit return type is needed because a body that
  // only throws would deduce void.
  EXPECT_THROW(builder.buildTree(
                   root, [](Node&, unsigned long long) -> bool { return true; },
                   [](Node&) -> std::vector<Node> { throw std::runtime_error("no children"); },
                   [](Node&, std::vector<Node>&) {}),
               std::runtime_error);
}

}  // namespace
