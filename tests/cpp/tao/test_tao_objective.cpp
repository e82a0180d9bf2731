#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/hand_built_trees.hpp"
#include "support/threshold_router.hpp"
#include "tao/tao_objective.hpp"

namespace {

// Two care samples (columns 0 and 1 of X, values 0.2 and 0.8 in row 0), two
// children, rewards [3, 0] and [0, 1], one training row each.
class ObjectiveTest : public ::testing::Test {
 protected:
  ObjectiveTest() {
    care.samples = {0, 1};
    care.numChildren = 2;
    care.rewards = {3, 0, 0, 1};
    care.careWeights = {1, 1};
    care.trainLabels = {0, 1};
    care.trainWeights = {1, 1};
    care.firstTrainRows = {0, 1};
    care.dummyChild = 0;
  }
  tao::NodeCareSet care;
  arma::Mat<float> X = {{0.2f, 0.8f, 0.5f}};
  arma::Mat<float> trainedOn = {{0.2f, 0.8f}};  // the care samples' values, one column per training row
};

// A router on row 0 at 0.5 whose bins carry the given class histograms.
ThresholdRouter histogramRouter(std::vector<std::vector<double>> bins) {
  ThresholdRouter router({0.5});
  for (std::size_t b = 0; b < router.leafStats.size(); ++b) router.leafStats[b] = {bins.at(b)};
  return router;
}

TEST_F(ObjectiveTest, PenaltyScalesWithNodeSamplesAndRouterKind) {
  const tao::TaoObjective objective(care, X, 0.5, 10.0);
  // rewards 3 and 1 for the chosen children
  EXPECT_DOUBLE_EQ(objective.penalizedScore(4.0, 1.0), -0.5);
  EXPECT_DOUBLE_EQ(objective.penalizedScore(4.0, 1.1), -0.75);
  EXPECT_DOUBLE_EQ(objective.penalizedScore(4.0, 0.0), 2.0);  // a dummy is never penalised
  const tao::TaoObjective unpenalised(care, X, 0.0, 10.0);
  EXPECT_DOUBLE_EQ(unpenalised.penalizedScore(4.0, 1.1), 2.0);
}

TEST_F(ObjectiveTest, ScoresRoutersByTheChildTheyPick) {
  const tao::TaoObjective objective(care, X, 0.5, 10.0);
  EXPECT_DOUBLE_EQ(objective.scoreDummy(), 1.5);

  ThresholdRouter router = histogramRouter({{2, 1}, {0, 3}, {0, 0}});
  std::vector<unsigned long> binToChild{7, 7, 7, 7};
  EXPECT_DOUBLE_EQ(objective.scoreDiscretizer(router, trainedOn, binToChild, 1.0), -0.5);
  // bins follow their heaviest child; an empty histogram goes to child 0
  EXPECT_EQ(binToChild, (std::vector<unsigned long>{0, 1, 0}));

  ClassificationLumardTree tree;
  testing_trees::makeStump(tree);
  tao::WorkerPool callerOnly(1);
  EXPECT_DOUBLE_EQ(objective.scoreCurrent(NodeRoute(tree.nodes[0], X), 1.0, callerOnly), -0.5);
  EXPECT_DOUBLE_EQ(objective.scoreCurrent(NodeRoute(tree.nodes[0], X), 1.1, callerOnly), -0.75);
}

TEST_F(ObjectiveTest, WeightlessCareSetCountsSamples) {
  care.careWeights = {0, 0};
  const tao::TaoObjective objective(care, X, 0.5, 10.0);
  EXPECT_DOUBLE_EQ(objective.meanReward(4.0), 2.0);
  EXPECT_TRUE(std::isfinite(objective.scoreDummy()));
  care.careWeights.clear();
  EXPECT_DOUBLE_EQ(tao::TaoObjective(care, X, 0.0, 10.0).scoreDummy(), 1.5);
}

TEST_F(ObjectiveTest, RouterWithoutLeavesNeverWins) {
  ThresholdRouter router({0.5});
  router.numLeaves_ = 0;
  router.trainingState = 0;
  std::vector<unsigned long> binToChild{4};
  const tao::TaoObjective objective(care, X, 0.0, 2.0);
  EXPECT_EQ(objective.scoreDiscretizer(router, trainedOn, binToChild, 1.0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(binToChild, std::vector<unsigned long>{4});
}

TEST_F(ObjectiveTest, MalformedRoutersAreReported) {
  const tao::TaoObjective objective(care, X, 0.0, 2.0);
  std::vector<unsigned long> binToChild;
  struct Case {
    std::function<void(ThresholdRouter&)> spoil;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {[](ThresholdRouter& r) { r.trainingState = 0; }, "Cannot use discretizer outputs without first training it"},
           {[](ThresholdRouter& r) { r.leafStats.clear(); }, "TaoObjective::scoreDiscretizer: discretizer has no leaf stats"},
           {[](ThresholdRouter& r) { r.leafStats[1].push_back({1, 0}); },
            "TaoObjective::scoreDiscretizer: bin 1 expected 1 output row of class counts, got 2"},
           {[](ThresholdRouter& r) { r.leafStats[2][0].clear(); },
            "TaoObjective::scoreDiscretizer: bin 2 class histogram is empty"}}) {
    ThresholdRouter router = histogramRouter({{1, 0}, {0, 1}, {1, 1}});
    c.spoil(router);
    try {
      objective.scoreDiscretizer(router, trainedOn, binToChild, 1.0);
      FAIL() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  ThresholdRouter router = histogramRouter({{1, 0}, {0, 1}, {1, 1}});
  try {
    objective.rewardSumForDiscretizer(router, trainedOn, {0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TaoObjective::rewardSumForDiscretizer: bin out of range");
  }
}

}  // namespace
