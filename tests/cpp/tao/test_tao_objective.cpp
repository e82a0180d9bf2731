/*
 * Checks how a TAO objective scores candidate routers for one tree node. The fixture tests use two
 * care samples so that each expected score can be worked out by hand: the rewards of the chosen
 * children are summed, a penalty is taken off, and the result is divided by the total care weight.
 * Routers get their bins' class histograms written in directly, and the scorer turns these into a
 * bin-to-child table before adding up rewards. The hyperplane tests instead compare the batch
 * scorer with training and scoring one router at a time on random data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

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
    // Laid out sample by sample, one entry per child: sample 0 earns 3 for child 0, sample 1 earns
    // 1 for child 1. The best total is therefore 4, the sum most tests below start from.
    care.rewards = {3, 0, 0, 1};
    care.careWeights = {1, 1};
    care.trainLabels = {0, 1};
    care.trainWeights = {1, 1};
    // Index of each sample's first training row, which is also its column in trainedOn.
    care.firstTrainRows = {0, 1};
    care.dummyChild = 0;
  }
  tao::NodeCareSet care;
  // The third column belongs to no care sample, so it must not affect a score.
  arma::Mat<float> X = {{0.2f, 0.8f, 0.5f}};
  arma::Mat<float> trainedOn = {{0.2f, 0.8f}};  // the care samples' values, one column per training row
};

// A router on row 0 at 0.5 whose bins carry the given class histograms.
ThresholdRouter histogramRouter(std::vector<std::vector<double>> bins) {
  ThresholdRouter router({0.5});
  // Writing the histograms by hand stands in for training. The at() call throws if a test supplies
  // fewer histograms than the router has bins.
  for (std::size_t b = 0; b < router.leafStats.size(); ++b) router.leafStats[b] = {bins.at(b)};
  return router;
}

TEST_F(ObjectiveTest, PenaltyScalesWithNodeSamplesAndRouterKind) {
  // With alpha 0.5, 10 node samples and total care weight 2, a sum of 4 at scale 1 gives (4 - 0.5
  // * 10 * 1) / 2 = -0.5. At scale 1.1 the penalty is 5.5, giving -0.75.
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
  // The dummy sends both samples to child 0, so it earns (3 + 0) / 2 = 1.5 with no penalty.
  EXPECT_DOUBLE_EQ(objective.scoreDummy(), 1.5);

  ThresholdRouter router = histogramRouter({{2, 1}, {0, 3}, {0, 0}});
  // Starts with wrong values and one entry too many, so the check below also proves that the table
  // is overwritten and resized.
  std::vector<unsigned long> binToChild{7, 7, 7, 7};
  EXPECT_DOUBLE_EQ(objective.scoreDiscretizer(router, trainedOn, binToChild, 1.0), -0.5);
  // bins follow their heaviest child; an empty histogram goes to child 0
  EXPECT_EQ(binToChild, (std::vector<unsigned long>{0, 1, 0}));

  ClassificationLumardTree tree;
  testing_trees::makeStump(tree);
  tao::WorkerPool callerOnly(1);
  // The stump sends 0.2 and 0.8 to different children, as the router above does, so the same sum
  // of 4 and the same scores result.
  EXPECT_DOUBLE_EQ(objective.scoreCurrent(NodeRoute(tree.nodes[0], X), 1.0, callerOnly), -0.5);
  EXPECT_DOUBLE_EQ(objective.scoreCurrent(NodeRoute(tree.nodes[0], X), 1.1, callerOnly), -0.75);
}

TEST_F(ObjectiveTest, WeightlessCareSetCountsSamples) {
  care.careWeights = {0, 0};
  const tao::TaoObjective objective(care, X, 0.5, 10.0);
  // When the weights add up to zero the divisor becomes the number of samples, 4 / 2 = 2, which
  // avoids dividing by zero. An empty weight vector, tested below, also ends up dividing by 2.
  EXPECT_DOUBLE_EQ(objective.meanReward(4.0), 2.0);
  EXPECT_TRUE(std::isfinite(objective.scoreDummy()));
  care.careWeights.clear();
  EXPECT_DOUBLE_EQ(tao::TaoObjective(care, X, 0.0, 10.0).scoreDummy(), 1.5);
}

TEST_F(ObjectiveTest, RouterWithoutLeavesNeverWins) {
  ThresholdRouter router({0.5});
  router.numLeaves_ = 0;
  // An untrained router normally throws, as the next test shows. Here the lack of leaves has to be
  // noticed first, giving minus infinity and leaving the table untouched.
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
    // A new router for each case keeps one case's damage from hiding the next one's message.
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
    // The table covers bin 0 only, while the sample at 0.8 falls into bin 1.
    objective.rewardSumForDiscretizer(router, trainedOn, {0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TaoObjective::rewardSumForDiscretizer: bin out of range");
  }
}

// Scoring hyperplanes together is a shortcut: on random care sets (some
// samples with two training rows, missing values, uneven weights) each score
// and table must be those of training the router and scoring it.
TEST(ScoreHyperplanes, GiveWhatTrainingAndScoringEachGives) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 30; ++round) {
    const arma::uword features = 2 + rng() % 5;
    tao::NodeCareSet care;
    care.numChildren = 2;
    std::vector<unsigned long> labels;
    std::vector<float> weights;
    for (unsigned long long s = 0; s < 300; ++s) {
      if (unit(rng) < 0.3) continue;
      care.samples.push_back(s);
      // Taken before this sample's labels are pushed, so it points at the first of its one or two
      // adjacent rows.
      care.firstTrainRows.push_back(labels.size());
      care.careWeights.push_back(0.1 + unit(rng));
      care.rewards.insert(care.rewards.end(), {unit(rng), unit(rng)});
      const bool both = unit(rng) < 0.1;
      const unsigned long only = unit(rng) < 0.5 ? 0 : 1;
      for (unsigned long label = 0; label < 2; ++label) {
        if (!both && label != only) continue;
        labels.push_back(label);
        weights.push_back(static_cast<float>(0.1 + unit(rng)));
      }
    }
    care.trainLabels = arma::Row<unsigned long>(labels);
    care.trainWeights = arma::Row<float>(weights);
    arma::Mat<float> trainedOn(features, labels.size(), arma::fill::randn);
    // About 2% of the values become NaN, so both scoring paths must also agree on where missing
    // values go.
    trainedOn.elem(arma::find(arma::randu<arma::Mat<float>>(arma::size(trainedOn)) < 0.02f)).fill(NAN);
    // All zeros, so the scores compared below have to depend on trainedOn. The 300 columns cover
    // every possible sample number.
    const arma::Mat<float> X(features, 300, arma::fill::zeros);
    // Alpha cycles through 0, 0.001 and 0.002, so every third round runs without a penalty.
    const tao::TaoObjective objective(care, X, 0.001 * (round % 3), 250.0);

    std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> routers;
    std::vector<const ObliqueClassificationDiscretizer*> planes;
    std::vector<double> scales;
    for (int k = 0; k < 6; ++k) {
      std::vector<unsigned long long> rows;
      std::vector<double> planeWeights;
      for (arma::uword f = 0; f < features; ++f) {
        if (unit(rng) < 0.5) continue;
        rows.push_back(f);
        planeWeights.push_back(unit(rng) - 0.5);
      }
      // Each feature is skipped half the time, so a plane can end up with none; it then falls back
      // to row 0 alone.
      if (rows.empty()) {
        rows = {0};
        planeWeights = {1.0};
      }
      routers.push_back(std::make_unique<ObliqueClassificationDiscretizer>(
          rows, planeWeights, unit(rng) - 0.5, std::vector<double>(rows.size(), 1.0)));
      // The raw pointer stays valid as routers grows, because the vector moves the unique_ptrs and
      // not the objects they own.
      planes.push_back(routers.back().get());
      scales.push_back(static_cast<double>(rows.size()));
    }
    std::vector<std::vector<unsigned long>> tables;
    // Runs before any router is trained, so the batch scorer has to work out the bin tables
    // itself.
    const std::vector<double> scores = objective.scoreHyperplanes(planes, trainedOn, scales, tables);
    ASSERT_EQ(scores.size(), routers.size());
    for (std::size_t k = 0; k < routers.size(); ++k) {
      arma::Col<unsigned long long> rows(routers[k]->rows());
      routers[k]->Train(trainedOn, rows, care.trainLabels, {2}, 1, 0.0, 0, 0, care.trainWeights);
      std::vector<unsigned long> table;
      // Compared exactly rather than within a tolerance: the shortcut must reproduce the same
      // double.
      EXPECT_EQ(scores[k], objective.scoreDiscretizer(*routers[k], trainedOn, table, scales[k]))
          << "round " << round << " router " << k;
      EXPECT_EQ(tables[k], table) << "round " << round << " router " << k;
    }
  }
}

TEST(ScoreHyperplanes, RefuseRowsBeyondTheMatrix) {
  tao::NodeCareSet care;
  care.samples = {0};
  care.numChildren = 2;
  care.rewards = {1, 0};
  care.careWeights = {1};
  care.trainLabels = {0};
  care.trainWeights = {1};
  care.firstTrainRows = {0};
  const arma::Mat<float> X(2, 1, arma::fill::zeros);
  const tao::TaoObjective objective(care, X, 0.0, 1.0);
  // The plane reads row 2, but X has only rows 0 and 1, so the call must throw instead of reading
  // past the matrix.
  const ObliqueClassificationDiscretizer plane({2}, {1.0}, 0.0, {1.0});
  std::vector<std::vector<unsigned long>> tables;
  EXPECT_THROW(objective.scoreHyperplanes({&plane}, X, {1.0}, tables), std::invalid_argument);
}

}  // namespace
