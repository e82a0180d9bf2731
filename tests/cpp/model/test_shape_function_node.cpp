/*
 * Checks how a single node turns a sample into a child position: it reads its routing rows from a
 * matrix column, asks its router for a bin, and looks that bin up in its table. The failure tests
 * break one precondition at a time on a small hand-built tree and compare exact messages, which
 * also pins the order of the checks. A last test covers a router whose trained state is withdrawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/lumard_tree.hpp"
#include "support/hand_built_trees.hpp"
#include "support/threshold_router.hpp"

namespace {

// GoogleTest constructs a new fixture for each test, so tests may damage the tree without
// restoring it.
class StumpTest : public ::testing::Test {
 protected:
  StumpTest() { testing_trees::makeStump(tree); }
  ClassificationLumardTree tree;
  ShapeFunctionNode& root() { return tree.nodes[0]; }
};

TEST_F(StumpTest, RoutesThroughRouterAndBinTable) {
  // The 0.5 sample stays in partition 0 while 0.7 goes to 1, and NaN also goes to 0.
  const arma::Mat<float> X = {{0.2f, 0.5f, 0.7f, std::numeric_limits<float>::quiet_NaN()}};
  std::vector<unsigned long> partitions;
  for (unsigned long long s = 0; s < X.n_cols; ++s) {
    partitions.push_back(root().routeFeatureValuesToPartition(root().gatherRoutingFeatureValues(X, s)));
  }
  EXPECT_EQ(partitions, (std::vector<unsigned long>{0, 0, 1, 0}));
}

TEST_F(StumpTest, GatherReadsRoutingRowsInOrder) {
  const arma::Mat<float> X = {{1, 2}, {3, 4}, {5, 6}};
  // Listed order wins over row order: for column 1, row 2 gives 6 and then row 0 gives 2.
  root().routingFeatures = {2, 0};
  EXPECT_EQ(root().gatherRoutingFeatureValues(X, 1), (std::vector<float>{6, 2}));
}

TEST_F(StumpTest, GatherChecksInOrder) {
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  root().routingFeatures = {5};
  // the sample is checked before any row is read
  EXPECT_THROW(
      {
        try {
          root().gatherRoutingFeatureValues(X, 2);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "gatherRoutingFeatureValues: sample column out of range for X");
          // Rethrown because EXPECT_THROW must see the exception leave the block.
          throw;
        }
      },
      std::invalid_argument);
  try {
    root().gatherRoutingFeatureValues(X, 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "gatherRoutingFeatureValues: routing feature index out of range for X");
  }
  root().routingFeatures.clear();
  try {
    // Sample 7 is out of range too, so this message shows that the empty list is reported first.
    root().gatherRoutingFeatureValues(X, 7);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "routingFeatures is empty");
  }
}

TEST_F(StumpTest, RouteFailures) {
  const std::vector<float> values{0.7f};
  root().binToPartition = {0};  // the router's bin 1 has no entry
  try {
    root().routeFeatureValuesToPartition(values);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bin out of range");
  }
  root().binToPartition.clear();
  try {
    root().routeFeatureValuesToPartition(values);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "binToPartition is empty");
  }
  // The table is still empty here, so the message shows that a missing router is reported before
  // an empty table.
  root().innerDiscretizer.reset();
  try {
    root().routeFeatureValuesToPartition(values);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "innerDiscretizer is not set");
  }
}

TEST_F(StumpTest, ChildrenInPartitionOrder) {
  // Swapped indices tell partition order apart from node order.
  tree.childIndices[0] = {2, 1};
  const auto children = root().getChildren();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], &tree.nodes[2]);
  EXPECT_EQ(children[1], &tree.nodes[1]);
  EXPECT_TRUE(tree.nodes[1].getChildren().empty());
  tree.nodes[1].tree = nullptr;
  try {
    tree.nodes[1].getChildren();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tree is null");
  }
}

TEST(RouterInterface, UntrainedRouterRefusesItsOutputs) {
  ThresholdRouter router({0.5});
  router.trainingState = 0;
  EXPECT_FALSE(router.isTrained());
  // The const reference selects the const overloads, so both versions of each accessor are
  // exercised.
  const Router& view = router;
  for (const auto& access : std::vector<std::function<void()>>{
           [&] { view.inSampleDiscretizations(); }, [&] { view.leafNumSamples(); },
           [&] { view.leafNodeWeights(); }, [&] { router.inSampleDiscretizations(); },
           [&] { router.leafNumSamples(); }, [&] { router.leafNodeWeights(); }}) {
    try {
      access();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot use discretizer outputs without first training it");
    }
  }
  EXPECT_EQ(router.numLeaves(), 2u);  // never checks the trained state
}

}  // namespace
