/*
 * Checks the router that turns category indicators into bins by peeling: each split closes one
 * category as a bin and goes on with the rest. Training validates its input, grows the tree and
 * then fills the statistics of each leaf; `stage` goes from 0 to 1 to 2 along the way. The finite
 * bins are followed by one more for inputs without an active indicator, which holds no training
 * samples. Fixed cases cover order, limits, state and failures, and a random test compares the
 * router with a peel written out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "routers/categorical/categorical_classification_discretizer.hpp"
#include "routers/categorical/categorical_classification_splitter.hpp"
#include "routers/criteria/criterion.hpp"
#include "support/category_indicators.hpp"
#include "support/message_of.hpp"

namespace {

using CategoricalRouter = CategoricalClassificationDiscretizer;
using Stats = std::vector<std::vector<double>>;
using Samples = std::vector<unsigned long long>;
using Bins = std::vector<Samples>;
using Classes = std::vector<unsigned long>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// 2^-52. The reference peel uses it both as the bound below which a node is pure and as the
// tolerance on the gain.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
const std::string kUntrained = "Cannot use discretizer outputs without first training it";

arma::Col<unsigned long long> everyRow(const arma::Mat<float>& X) {
  arma::Col<unsigned long long> rows(X.n_rows);
  for (arma::uword r = 0; r < X.n_rows; ++r) rows[r] = r;
  return rows;
}

// One training call: one output, every row of X a category unless changed.
struct Training {
  arma::Mat<float> X;
  arma::Mat<unsigned long> y;
  std::vector<unsigned long> nClassesPerOutput;
  // Left empty unless a test sets it; training then gives every sample weight 1.
  arma::Row<float> weights;
  arma::Col<unsigned long long> features;
  unsigned long minSamplesLeaf = 1;
  double minImpurityDecrease = 0.0;
  // Zero means no limit, here and for maxLeaves.
  unsigned long maxDepth = 0;
  unsigned long maxLeaves = 0;

  // The features are taken from the member X, which is declared first and is therefore filled by
  // then. The parameter has been moved from at that point.
  Training(arma::Mat<float> indicators, const Classes& classes, unsigned long nClasses = 2)
      : X(std::move(indicators)),
        y(arma::Row<unsigned long>(classes)),
        nClassesPerOutput{nClasses},
        features(everyRow(X)) {}

  // Goes through the base class, so the tests use the same entry point as callers that know only
  // the classification interface.
  void trainInto(ClassificationDiscretizer& router) {
    router.Train(X, features, y, nClassesPerOutput, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves,
                 weights);
  }
};

// Takes the training by value, so the caller's copy stays as it was and can be used again to route
// or compare.
std::unique_ptr<CategoricalRouter> trained(Training training,
                                           LearningCriterion criterion = LearningCriterion::Gini) {
  auto router = std::make_unique<CategoricalRouter>(criterion);
  training.trainInto(*router);
  return router;
}

std::vector<unsigned long> transformed(const CategoricalRouter& router, const arma::Mat<float>& X) {
  arma::Row<unsigned long> bins;
  router.transform(X, bins);
  EXPECT_EQ(bins.n_rows, 1u);
  return arma::conv_to<std::vector<unsigned long>>::from(bins);
}

using Node = std::tuple<bool, unsigned long long, unsigned long long, unsigned long long, unsigned long long>;

// Flattens the nodes into tuples, which can be compared as whole vectors. The fields are leaf
// flag, leaf index, split row, index of the next node for the other samples, and the bin of the
// category.
std::vector<Node> nodesOf(const CategoricalRouter& router) {
  std::vector<Node> nodes;
  for (const CategoricalRouterNode& n : router.routerNodes) {
    nodes.emplace_back(n.isLeaf, n.leafIndex, n.splitCategory, n.otherChild, n.categoryBin);
  }
  return nodes;
}

// Four categories of sizes 2, 3, 4 and 1, interleaved, each pure in a class of
// its own. Gini gains at the root: row 2 1/3, row 1 0.30, row 0 0.225, row 3
// 0.12; then row 1 0.389; then rows 0 and 3 tie (both leave a pure rest).
const std::vector<int> kCategoryOfSample = {2, 1, 0, 2, 3, 1, 2, 0, 1, 2};

// The class of each sample equals its category, so taking off a category always gives a pure bin.
Training fourCategories() {
  Classes classes(kCategoryOfSample.begin(), kCategoryOfSample.end());
  return Training(categoryIndicators(4, kCategoryOfSample), classes, 4);
}

Samples of(const std::vector<int>& categories) { return samplesOfCategories(kCategoryOfSample, categories); }

TEST(CategoricalRouter, PeelsTheLargestGainFirstAndTiesGoToTheEarlierRow) {
  const auto router = trained(fourCategories());
  ASSERT_TRUE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 4u);
  // Stage 2 stands for grown and processed; only then do the outputs become available.
  EXPECT_EQ(router->stage, 2);
  EXPECT_EQ(router->featureIndices, (Samples{0, 1, 2, 3}));
  // The last, empty bin is the one for inputs without an active indicator. `leafSamples` lacks it,
  // while the predictions, counts, weights and statistics have an entry for it.
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{of({2}), of({1}), of({0}), of({3}), {}}));
  EXPECT_EQ(router->leafSamples, (Bins{of({2}), of({1}), of({0}), of({3})}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{2}, {1}, {0}, {3}, {}}));
  EXPECT_EQ(router->leafNumSamples(), (Samples{4, 3, 2, 1, 0}));
  EXPECT_EQ(router->leafNodeWeights(), (std::vector<double>{4, 3, 2, 1, 0}));
  EXPECT_EQ(router->leafStats,
            (std::vector<Stats>{{{0, 0, 4, 0}}, {{0, 3, 0, 0}}, {{2, 0, 0, 0}}, {{0, 0, 0, 1}}, {{0, 0, 0, 0}}}));
  // A chain: node 0 sends row 2 to bin 0 and all else to node 1, node 1 sends row 1 to bin 1, node
  // 2 sends row 0 to bin 2. Node 3 is the leaf that holds the rest as bin 3.
  EXPECT_EQ(nodesOf(*router), (std::vector<Node>{{false, 0, 2, 1, 0},
                                                 {false, 0, 1, 2, 1},
                                                 {false, 0, 0, 3, 2},
                                                 {true, 3, 0, 0, 0}}));

  EXPECT_EQ(router->routeToBin({0, 0, 1, 0}), 0u);
  EXPECT_EQ(router->routeToBin({0, 1, 0, 0}), 1u);
  EXPECT_EQ(router->routeToBin({1, 0, 0, 0}), 2u);
  EXPECT_EQ(router->routeToBin({0, 0, 0, 1}), 3u);
  // No indicator is active, so the tree is not consulted and the bin after the last leaf is
  // returned.
  EXPECT_EQ(router->routeToBin({0, 0, 0, 0}), 4u);
  // Several active indicators: the earliest peeled category decides.
  EXPECT_EQ(router->routeToBin({1, 1, 0, 1}), 1u);
  EXPECT_EQ(router->routeToBin({1, 0, 1, 1}), 0u);
  EXPECT_EQ(transformed(*router, fourCategories().X),
            (std::vector<unsigned long>{0, 1, 2, 0, 3, 1, 0, 2, 1, 0}));
}

TEST(CategoricalRouter, EqualGainsAtTheRootFollowTheOrderOfTheFeatureRows) {
  const std::vector<int> categories = {1, 0, 1, 0};
  for (const Samples order : {Samples{0, 1}, Samples{1, 0}}) {
    Training training(categoryIndicators(2, categories), {1, 0, 1, 0});
    training.features = arma::Col<unsigned long long>(order);
    // Both rows separate the classes equally well, so only their order in the feature list can
    // decide which becomes bin 0.
    const auto router = trained(training);
    EXPECT_EQ(router->featureIndices, order);
    EXPECT_EQ(router->inSampleDiscretizations(),
              (Bins{samplesOfCategories(categories, {static_cast<int>(order[0])}),
                    samplesOfCategories(categories, {static_cast<int>(order[1])}), {}}));
    // The first routing value belongs to the first feature row.
    EXPECT_EQ(router->routeToBin({1, 0}), 0u);
    EXPECT_EQ(router->routeToBin({0, 1}), 1u);
  }
}

// ---- growth limits on the four categories --------------------------------------

struct LimitCase {
  std::string name;
  unsigned long minSamplesLeaf;
  double minImpurityDecrease;
  unsigned long maxDepth;
  unsigned long maxLeaves;
  // The last list is the rest leaf and may name several categories, so there is always at least
  // one list.
  std::vector<std::vector<int>> categoriesPerBin;  // the finite bins, in order
};

// googletest uses this to print the parameter; the name is easier to read than the raw contents of
// the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class GrowthLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GrowthLimits, ShapeThePeel) {
  Training training = fourCategories();
  training.minSamplesLeaf = GetParam().minSamplesLeaf;
  training.minImpurityDecrease = GetParam().minImpurityDecrease;
  training.maxDepth = GetParam().maxDepth;
  training.maxLeaves = GetParam().maxLeaves;
  const auto router = trained(training);

  Bins expected;
  for (const std::vector<int>& categories : GetParam().categoriesPerBin) expected.push_back(of(categories));
  // Computed before the empty bin is appended, so it is the index of the last finite bin.
  const unsigned long restBin = expected.size() - 1;
  expected.emplace_back();
  EXPECT_EQ(router->numLeaves(), restBin + 1);
  EXPECT_EQ(router->inSampleDiscretizations(), expected);
  // One node for each category taken off, plus the final leaf.
  EXPECT_EQ(router->routerNodes.size(), restBin + 1);
  EXPECT_EQ(router->routeToBin({0, 0, 0, 0}), restBin + 1);
  for (unsigned long bin = 0; bin <= restBin; ++bin) {
    for (const int category : GetParam().categoriesPerBin[bin]) {
      std::vector<float> values(4, 0.0f);
      values[category] = 1.0f;
      // Categories that were never taken off must reach the rest bin by falling through every
      // split, unlike an input with no active indicator at all.
      EXPECT_EQ(router->routeToBin(values), bin) << "category " << category;
    }
  }
}

// The gains at the root are 1/3, 0.30, 0.225 and 0.12, so a minimum decrease of 0.34 stops growth
// at once. At 0.33 the root passes, and the later gains of 0.389 and 0.444 are larger still. With
// three samples per leaf, categories 2 and 1 can go, but the remaining three samples cannot be
// divided into two large enough sides.
INSTANTIATE_TEST_SUITE_P(
    CategoricalRouter, GrowthLimits,
    ::testing::Values(LimitCase{"Unlimited", 1, 0.0, 0, 0, {{2}, {1}, {0}, {3}}},
                      LimitCase{"OneLeafDeclinesTheRoot", 1, 0.0, 0, 1, {{0, 1, 2, 3}}},
                      LimitCase{"TwoLeaves", 1, 0.0, 0, 2, {{2}, {0, 1, 3}}},
                      LimitCase{"ThreeLeavesOfFourCategories", 1, 0.0, 0, 3, {{2}, {1}, {0, 3}}},
                      LimitCase{"DepthOne", 1, 0.0, 1, 0, {{2}, {0, 1, 3}}},
                      LimitCase{"DepthTwo", 1, 0.0, 2, 0, {{2}, {1}, {0, 3}}},
                      LimitCase{"RootGainBelowTheDecrease", 1, 0.34, 0, 0, {{0, 1, 2, 3}}},
                      LimitCase{"RootGainReachesTheDecrease", 1, 0.33, 0, 0, {{2}, {1}, {0}, {3}}},
                      LimitCase{"ThreePerLeaf", 3, 0.0, 0, 0, {{2}, {1}, {0, 3}}},
                      LimitCase{"FourPerLeaf", 4, 0.0, 0, 0, {{2}, {0, 1, 3}}},
                      LimitCase{"BudgetAndDepthTogether", 1, 0.0, 2, 4, {{2}, {1}, {0, 3}}}),
    [](const auto& info) { return info.param.name; });

// ---- shapes of small trainings --------------------------------------------------

TEST(CategoricalRouter, PureRootKeepsOneBin) {
  // All samples have class 1, so no split is made. An active indicator still leads to bin 0, and
  // only the input without one goes to bin 1.
  const auto router = trained(Training(categoryIndicators(3, {0, 1, 2, 1}), {1, 1, 1, 1}));
  EXPECT_EQ(router->numLeaves(), 1u);
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1, 2, 3}, {}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{1}, {}}));
  EXPECT_EQ(nodesOf(*router), (std::vector<Node>{{true, 0, 0, 0, 0}}));
  EXPECT_EQ(router->routeToBin({0, 0, 1}), 0u);
  EXPECT_EQ(router->routeToBin({0, 0, 0}), 1u);
}

// Samples 1 and 4 have no active indicator. Growth keeps them with the samples outside category 0,
// in bin 1, but routing tests for an active indicator first and sends them to bin 2. Training bins
// and routed bins therefore differ for such samples.
TEST(CategoricalRouter, SampleWithoutActiveIndicatorTrainsInTheRestLeafButRoutesToTheNanBin) {
  Training training(categoryIndicators(2, {0, -1, 1, 0, -1}), {0, 1, 1, 0, 1});
  const auto router = trained(training);
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 3}, {1, 2, 4}, {}}));
  EXPECT_EQ(router->leafNumSamples(), (Samples{2, 3, 0}));
  EXPECT_EQ(transformed(*router, training.X), (std::vector<unsigned long>{0, 2, 1, 0, 2}));
  EXPECT_EQ(router->routeToBin({0, 0}), 2u);
  EXPECT_EQ(router->routeToBin({0, 1}), 1u);
}

// Without feature rows there is nothing to split on and no indicator that could be active, so all
// samples train in bin 0 and route to bin 1. An empty list of values is valid here, because its
// length equals that of the features.
TEST(CategoricalRouter, EmptyFeaturesKeepEverySampleInOneLeaf) {
  Training training(categoryIndicators(2, {0, 1, 1}), {0, 1, 1});
  training.features.reset();
  const auto router = trained(training);
  EXPECT_EQ(router->numLeaves(), 1u);
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1, 2}, {}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{1}, {}}));
  EXPECT_EQ(transformed(*router, training.X), (std::vector<unsigned long>{1, 1, 1}));
  EXPECT_EQ(router->routeToBin({}), 1u);
}

// Presence means value >= 0.5, in training and in routing alike. Positive infinity passes the
// test; NaN and negative infinity do not.
TEST(CategoricalRouter, HalfCountsAsPresentAndNanAsAbsent) {
  Training training(arma::Mat<float>{{0.5f, kNaN, 0.49f, 1.0f, kInf, -kInf}}, {0, 1, 1, 0, 0, 1});
  const auto router = trained(training);
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 3, 4}, {1, 2, 5}, {}}));
  EXPECT_EQ(transformed(*router, training.X), (std::vector<unsigned long>{0, 2, 2, 0, 0, 2}));
  EXPECT_EQ(router->routeToBin({0.5f}), 0u);
  EXPECT_EQ(router->routeToBin({0.49f}), 2u);
  EXPECT_EQ(router->routeToBin({kNaN}), 2u);
}

TEST(CategoricalRouter, WeightedMultiOutputStatisticsFillEveryBin) {
  Training training(categoryIndicators(2, {0, 0, 1, 1, -1}), {0, 0, 1, 1, 1});
  training.y = {{0, 0, 1, 1, 1}, {2, 2, 0, 1, 0}};
  training.nClassesPerOutput = {2, 3};
  training.weights = {1, 0.5f, 2, 1, 3};
  const auto router = trained(training, LearningCriterion::Entropy);
  // Output 0 is already pure after category 0 is gone; the classes 0, 1, 0 of samples 2, 3 and 4
  // in output 1 are what justify the second split.
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1}, {2, 3}, {4}, {}}));
  EXPECT_EQ(router->leafNodeWeights(), (std::vector<double>{1.5, 3, 3, 0}));
  // For bin 1, samples 2 and 3 weigh 2 and 1: output 0 counts both in class 1, output 1 puts them
  // in classes 0 and 1.
  EXPECT_EQ(router->leafStats, (std::vector<Stats>{{{1.5, 0}, {0, 0, 1.5}},
                                                   {{0, 3}, {2, 1, 0}},
                                                   {{0, 3}, {3, 0, 0}},
                                                   {{0, 0}, {0, 0, 0}}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{0, 2}, {1, 0}, {1, 0}, {}}));
}

// X has two rows but no samples. The single leaf predicts class 0, since all its counts are 0 and
// the smaller class wins ties, while the extra bin has no prediction at all.
TEST(CategoricalRouter, SamplesWithoutColumnsGiveOneEmptyLeaf) {
  const auto router = trained(Training(arma::Mat<float>(2, 0), {}));
  EXPECT_EQ(router->numLeaves(), 1u);
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{}, {}}));
  EXPECT_EQ(router->leafStats, (std::vector<Stats>{{{0, 0}}, {{0, 0}}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{0}, {}}));
}

// ---- state ----------------------------------------------------------------------

TEST(CategoricalRouter, NewRouterAnswersOnlyItsStateAndSize) {
  // A router is usable for these questions before training: it reports its criterion, zero leaves
  // and stage 0. The calls for outputs all fail with the same message.
  for (const LearningCriterion criterion : {LearningCriterion::Gini, LearningCriterion::Entropy}) {
    const CategoricalRouter router(criterion);
    const ClassificationDiscretizer& asClassifier = router;
    EXPECT_EQ(router.criterion, criterion);
    EXPECT_FALSE(asClassifier.isTrained());
    EXPECT_EQ(asClassifier.numLeaves(), 0u);
    EXPECT_EQ(router.stage, 0);
    arma::Row<unsigned long> bins;
    EXPECT_EQ(messageOf([&] { asClassifier.transform(arma::Mat<float>(1, 1), bins); }), kUntrained);
    EXPECT_EQ(messageOf([&] { asClassifier.leafNumSamples(); }), kUntrained);
    EXPECT_EQ(messageOf([&] { asClassifier.inSampleDiscretizations(); }), kUntrained);
    EXPECT_EQ(messageOf([&] { asClassifier.leafNodeWeights(); }), kUntrained);
  }
}

// An untrained router has no feature rows, so one value already fails the length check. Zero
// values pass it and reach the check for training.
TEST(CategoricalRouter, RouteToBinChecksTheLengthBeforeTheTrainedState) {
  const std::string length = "featureValues length must match trained featureIndices count";
  const CategoricalRouter fresh(LearningCriterion::Gini);
  EXPECT_EQ(messageOf([&] { fresh.routeToBin({1.0f}); }), length);
  EXPECT_EQ(messageOf([&] { fresh.routeToBin({}); }), kUntrained);
  const auto router = trained(fourCategories());
  EXPECT_EQ(messageOf([&] { router->routeToBin({0, 0, 1}); }), length);
}

TEST(CategoricalRouter, RoutingNeedsTheSplitRowAmongTheFeatureRows) {
  auto router = trained(fourCategories());
  // The list keeps its four entries, so the length check passes, but row 2, on which the root
  // splits, is no longer in it. One value is active, because otherwise routing would return before
  // looking for the row.
  router->featureIndices = {0, 1, 3, 3};
  EXPECT_EQ(messageOf([&] { router->routeToBin({0, 0, 0, 1}); }), "routing split feature not in featureIndices");
}

TEST(CategoricalRouter, ConstructorAcceptsOnlyImpurities) {
  for (const int value : {2, 3, 4}) {
    EXPECT_EQ(messageOf([&] { CategoricalRouter router(static_cast<LearningCriterion>(value)); }),
              "CategoricalClassificationDiscretizer requires Gini or Entropy")
        << value;
  }
}

// The second training has fewer categories, so anything left over from the first would show up as
// extra bins, statistics or nodes.
TEST(CategoricalRouter, RetrainingReplacesEveryOutput) {
  auto router = trained(fourCategories());
  Training second(categoryIndicators(2, {1, 0, 1}), {1, 0, 1});
  second.trainInto(*router);
  // Both rows separate the classes perfectly, and row 0 comes first. It takes sample 1, and
  // samples 0 and 2 form the rest.
  EXPECT_EQ(router->numLeaves(), 2u);
  EXPECT_EQ(router->featureIndices, (Samples{0, 1}));
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{1}, {0, 2}, {}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Classes>{{0}, {1}, {}}));
  EXPECT_EQ(router->leafStats.size(), 3u);
  EXPECT_EQ(nodesOf(*router), (std::vector<Node>{{false, 0, 0, 1, 0}, {true, 1, 0, 0, 0}}));
}

// Calls the two steps of training separately. Processing is refused before growth; after growth
// the leaves can be counted, yet the router counts as trained only once they are processed.
TEST(CategoricalRouter, LeavesAreProcessedOnlyAfterGrowth) {
  Training training(categoryIndicators(2, {0, 1, 1}), {0, 1, 1});
  CategoricalRouter router(LearningCriterion::Gini);
  // Set by hand because this test bypasses Train. The splitter below refers to this same list.
  router.featureIndices = {0, 1};
  const arma::Row<float> weights(3, arma::fill::ones);
  const CategoricalClassificationSplitter splitter(training.X, weights, router.featureIndices, training.y,
                                                   training.nClassesPerOutput, LearningCriterion::Gini);
  EXPECT_EQ(messageOf([&] { router.processLeaves(splitter); }), "tree must be fit before leaves are processed");
  router.buildTree(training.X, splitter, 1, 0.0, 0, 0);
  EXPECT_EQ(router.stage, 1);
  EXPECT_EQ(router.numLeaves(), 2u);
  EXPECT_FALSE(router.isTrained());
  router.processLeaves(splitter);
  EXPECT_TRUE(router.isTrained());
  EXPECT_EQ(router.inSampleDiscretizations(), (Bins{{0}, {1, 2}, {}}));
}

// ---- failures -------------------------------------------------------------------

struct FailureCase {
  std::string name;
  // Damages a training that is otherwise valid, so the expected message comes from this change
  // alone.
  std::function<void(Training&)> spoil;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TrainFailure : public ::testing::TestWithParam<FailureCase> {};

// A failed check before growth changes nothing the earlier training built;
// only `featureIndices` may already hold the new rows.
TEST_P(TrainFailure, NamesTheFirstFailingCheckAndKeepsTheEarlierBins) {
  // The router is trained first, so that the test can see whether a failed training disturbs its
  // bins.
  auto router = trained(fourCategories());
  Training training = fourCategories();
  GetParam().spoil(training);
  EXPECT_EQ(messageOf([&] { training.trainInto(*router); }), GetParam().message);
  EXPECT_TRUE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 4u);
  EXPECT_EQ(router->inSampleDiscretizations()[0], of({2}));
}

const std::string kYColumns = "y columns must equal X.n_cols";
const std::string kClassCountLength = "nClassesPerOutput length must equal y.n_rows";
const std::string kClassCount = "numClasses must be >= 2";
const std::string kFeatureIndex = "feature index out of range for X";
const std::string kClassLabel = "class label out of range for nClassesPerOutput";
const std::string kWeightsLength = "sample_weights length must match X.n_cols";

// The cases with two or three faults at once fix the order of the checks: columns of y, number of
// class counts, their minimum of 2, feature rows, class labels, then weights. Moving a check
// changes the message that a caller sees.
INSTANTIATE_TEST_SUITE_P(
    CategoricalRouter, TrainFailure,
    ::testing::Values(
        FailureCase{"YColumns", [](Training& t) { t.y = {{0, 1}}; }, kYColumns},
        FailureCase{"YColumnsFirst",
                    [](Training& t) {
                      t.y = {{0, 1}};
                      t.nClassesPerOutput = {};
                      t.features = {9};
                    },
                    kYColumns},
        FailureCase{"ClassCountLength", [](Training& t) { t.nClassesPerOutput = {4, 4}; }, kClassCountLength},
        FailureCase{"ClassCountLengthBeforeCounts", [](Training& t) { t.nClassesPerOutput = {1, 1}; },
                    kClassCountLength},
        FailureCase{"ClassCountBelowTwo", [](Training& t) { t.nClassesPerOutput = {1}; }, kClassCount},
        FailureCase{"ClassCountBeforeFeatures",
                    [](Training& t) {
                      t.y = {{0, 1}, {0, 1}};
                      // Brings y up to the ten columns of X, so that the check on its columns
                      // passes and the class count of 0 is reached. Feature row 4 is wrong as
                      // well, since the valid rows are 0 to 3, but it is checked later.
                      t.y.resize(2, 10);
                      t.nClassesPerOutput = {4, 0};
                      t.features = {4};
                    },
                    kClassCount},
        FailureCase{"FeatureIndex", [](Training& t) { t.features = {0, 4}; }, kFeatureIndex},
        FailureCase{"FeatureBeforeClassLabels",
                    [](Training& t) {
                      t.features = {4};
                      t.y(0, 0) = 7;
                    },
                    kFeatureIndex},
        FailureCase{"ClassLabel", [](Training& t) { t.y(0, 9) = 4; }, kClassLabel},
        FailureCase{"ClassLabelBeforeWeights",
                    [](Training& t) {
                      // With four classes the valid labels are 0 to 3, so 4 is the first one out
                      // of range.
                      t.y(0, 9) = 4;
                      t.weights = {1};
                    },
                    kClassLabel},
        FailureCase{"WeightsLength", [](Training& t) { t.weights = {1, 1}; }, kWeightsLength}),
    [](const auto& info) { return info.param.name; });

TEST(CategoricalRouter, FeatureRowsAreReplacedOnlyOnceTheTargetsAreAccepted) {
  auto router = trained(fourCategories());
  Training training = fourCategories();
  training.features = {3, 2};

  // A bad label fails before the new feature rows are stored, so the old list stays.
  training.y(0, 0) = 4;
  EXPECT_EQ(messageOf([&] { training.trainInto(*router); }), kClassLabel);
  EXPECT_EQ(router->featureIndices, (Samples{0, 1, 2, 3}));

  training.y(0, 0) = 2;
  // The label is valid again. The length of the weights is checked after the rows are stored, so
  // the list changes although the training fails and the old bins remain.
  training.weights = {1, 1};
  EXPECT_EQ(messageOf([&] { training.trainInto(*router); }), kWeightsLength);
  EXPECT_EQ(router->featureIndices, (Samples{3, 2}));
  EXPECT_TRUE(router->isTrained());

  // Empty weights are accepted, so training now gets as far as building the splitter, which
  // refuses the criterion. The leaves of the first training survive this too.
  training.weights.reset();
  training.features = {1};
  router->criterion = LearningCriterion::SquaredError;
  EXPECT_EQ(messageOf([&] { training.trainInto(*router); }),
            "CategoricalClassificationSplitter requires Gini or Entropy");
  EXPECT_EQ(router->featureIndices, Samples{1});
  EXPECT_EQ(router->numLeaves(), 4u);
}

// ---- randomised: against a direct peel, and routing against the bins ------------

// The peel written out without the tree builder: while the limits allow,
// take off the category of largest gain, the first among equals.
Bins referencePeel(const Training& t, LearningCriterion criterion) {
  // Empty weights mean 1 for every sample, as in training.
  const arma::Row<float> w = t.weights.is_empty() ? arma::Row<float>(t.X.n_cols, arma::fill::ones) : t.weights;
  const auto weightOf = [&](const Samples& samples) {
    double sum = 0.0;
    for (const auto s : samples) sum += w[s];
    return sum;
  };
  const auto impurity = [&](const Samples& samples) {
    // Sets without samples or without weight count as pure.
    if (samples.empty() || weightOf(samples) <= 0.0) return 0.0;
    Stats counts;
    for (const unsigned long classes : t.nClassesPerOutput) counts.emplace_back(classes, 0.0);
    for (const auto s : samples) {
      for (arma::uword o = 0; o < t.y.n_rows; ++o) counts[o][t.y(o, s)] += w[s];
    }
    return criterion == LearningCriterion::Gini ? Criterion::gini(counts) : Criterion::entropy(counts);
  };

  Bins bins;
  Samples rest(t.X.n_cols);
  for (unsigned long long s = 0; s < rest.size(); ++s) rest[s] = s;
  Samples categories(t.features.begin(), t.features.end());
  // After b peels there are b + 1 leaves and the rest sits at depth b. Another peel adds one leaf,
  // so it needs b + 1 < maxLeaves and b < maxDepth. With maxLeaves 3 the loop stops after two
  // peels.
  while ((t.maxLeaves == 0 || bins.size() + 1 < t.maxLeaves) && (t.maxDepth == 0 || bins.size() < t.maxDepth)) {
    const double parent = impurity(rest);
    const double weight = weightOf(rest);
    if (parent <= kEpsilon || weight <= 0.0) break;
    // Starts below any real gain, so that a split with gain 0 can still be chosen; whether it is
    // large enough is decided after the search.
    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    unsigned long long bestCategory = 0;
    Samples bestIn, bestOut;
    for (const auto k : categories) {
      Samples in, out;
      // NaN fails the comparison and goes to the other side. Samples stay in ascending order on
      // both sides, which matters because the bins are compared as lists.
      for (const auto s : rest) (t.X(k, s) >= 0.5f ? in : out).push_back(s);
      // The minimum counts samples and ignores weight. With a minimum of 0 an empty side is
      // allowed, so a peeled bin can be empty.
      if (in.size() < t.minSamplesLeaf || out.size() < t.minSamplesLeaf) continue;
      const double gain = parent - (impurity(out) * weightOf(out) + weightOf(in) * impurity(in)) / weight;
      // Strictly greater keeps the first category among equals. Close gains can differ in the last
      // bit only, so regrouping the sum above could change which category wins.
      if (gain > best) {
        best = gain;
        found = true;
        bestCategory = k;
        bestIn = in;
        bestOut = out;
      }
    }
    if (!found || kEpsilon + best < t.minImpurityDecrease) break;
    bins.push_back(bestIn);
    rest = bestOut;
    // Removes every copy of the row, since the random features may list one twice.
    categories.erase(std::remove(categories.begin(), categories.end(), bestCategory), categories.end());
  }
  bins.push_back(rest);
  bins.emplace_back();  // the NaN routing bin
  return bins;
}

// Draws small problems that often reach the edge cases: no samples, no rows, values around the
// threshold, duplicate feature rows, zero weights, and limits that stop growth early.
Training randomTraining(std::mt19937& rng) {
  const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int n = uniform(0, 24);
  const int rows = uniform(0, 5);
  const std::vector<float> rare = {0.5f, 0.49f, kNaN, kInf, -1.0f, 2.0f};
  arma::Mat<float> X(rows, n);
  for (float& v : X) {
    const int k = uniform(0, 19);
    // Twelve values in twenty are 0, five are 1 and three come from the rare list, which has
    // values just on and below the threshold, NaN and infinity.
    v = k < 12 ? 0.0f : k < 17 ? 1.0f : rare[uniform(0, static_cast<int>(rare.size()) - 1)];
  }
  const unsigned long outputs = uniform(1, 2);
  std::vector<unsigned long> nClasses(outputs);
  for (auto& c : nClasses) c = uniform(2, 3);
  // The zero labels only satisfy the constructor; the real targets, with one or two outputs,
  // replace them below.
  Training t(X, Classes(n, 0));
  t.nClassesPerOutput = nClasses;
  t.y.set_size(outputs, n);
  for (arma::uword o = 0; o < outputs; ++o) {
    for (int s = 0; s < n; ++s) t.y(o, s) = uniform(0, nClasses[o] - 1);
  }
  // Feature rows: any subset of the rows in any order, sometimes a row twice.
  std::vector<unsigned long long> features;
  for (int r = 0; r < rows; ++r) {
    if (uniform(0, 3) > 0) features.push_back(r);
  }
  std::shuffle(features.begin(), features.end(), rng);
  if (!features.empty() && uniform(0, 5) == 0) features.push_back(features.front());
  t.features = arma::Col<unsigned long long>(features);
  if (uniform(0, 1) == 1) {
    t.weights.set_size(n);
    // Multiples of 0.5 from 0 to 2 add up exactly in any order, which lets the tests compare
    // weights and statistics with plain equality. A weight of 0 is possible.
    for (float& w : t.weights) w = uniform(0, 4) * 0.5f;
  }
  // A minimum of 0 is included on purpose, because it allows splits with an empty side.
  t.minSamplesLeaf = uniform(0, 3);
  t.minImpurityDecrease = uniform(0, 3) == 0 ? uniform(1, 4) * 0.05 : 0.0;
  t.maxDepth = uniform(0, 3);
  t.maxLeaves = uniform(0, 5);
  return t;
}

TEST(CategoricalRouter, AgreesWithADirectPeelAndRoutesEveryTrainingSampleToItsBin) {
  std::mt19937 rng(2024);
  int peeledSets = 0;
  int samplesWithoutIndicator = 0;
  for (int round = 0; round < 2000; ++round) {
    Training t = randomTraining(rng);
    const LearningCriterion criterion = round % 2 == 0 ? LearningCriterion::Gini : LearningCriterion::Entropy;
    const auto router = trained(t, criterion);
    const Bins expected = referencePeel(t, criterion);
    ASSERT_EQ(router->inSampleDiscretizations(), expected) << "round " << round;
    // Without a peel there are two bins, the rest and the one for inputs without an active
    // indicator. More than two means that at least one category was taken off.
    peeledSets += expected.size() > 2;

    const unsigned long nanBin = router->numLeaves();
    const unsigned long restBin = nanBin - 1;
    const arma::Row<float> w = t.weights.is_empty() ? arma::Row<float>(t.X.n_cols, arma::fill::ones) : t.weights;
    // Routing all samples at once must agree with routing them one by one, so both are checked
    // against the same expected bin.
    const std::vector<unsigned long> routed = transformed(*router, t.X);
    for (unsigned long bin = 0; bin < nanBin; ++bin) {
      const Samples& samples = router->inSampleDiscretizations()[bin];
      double weight = 0.0;
      Stats stats;
      for (const unsigned long classes : t.nClassesPerOutput) stats.emplace_back(classes, 0.0);
      for (const auto s : samples) {
        weight += w[s];
        for (arma::uword o = 0; o < t.y.n_rows; ++o) stats[o][t.y(o, s)] += w[s];
        std::vector<float> values;
        // The values follow the order of the feature list, as routeToBin expects. Active rows of X
        // outside that list do not count.
        for (const auto row : t.features) values.push_back(t.X(row, s));
        const bool active = std::any_of(values.begin(), values.end(), [](float v) { return v >= 0.5f; });
        // A sample without an active indicator trains in the rest leaf but routes to the NaN bin.
        if (!active) {
          ++samplesWithoutIndicator;
          EXPECT_EQ(bin, restBin) << "round " << round << " sample " << s;
        }
        // A sample with an active indicator routes to its own training bin, even if that is the
        // rest leaf. The others belong in the rest leaf, because a peel only takes samples whose
        // indicator is active.
        const unsigned long expectedBin = active ? bin : nanBin;
        EXPECT_EQ(router->routeToBin(values), expectedBin) << "round " << round << " sample " << s;
        EXPECT_EQ(routed[s], expectedBin) << "round " << round << " sample " << s;
      }
      EXPECT_EQ(router->leafNumSamples()[bin], samples.size());
      EXPECT_EQ(router->leafNodeWeights()[bin], weight);
      EXPECT_EQ(router->leafStats[bin], stats);
    }
    EXPECT_EQ(router->leafNumSamples()[nanBin], 0u);
    EXPECT_EQ(router->leafPredictions.size(), nanBin + 1);
    if (t.maxLeaves != 0) EXPECT_LE(router->numLeaves(), t.maxLeaves);
  }
  // Guards against a generator that rarely peels or rarely leaves samples without an indicator, in
  // which case the checks above would prove little. These are loose floors, since the results of
  // the standard distributions vary between library implementations even with a fixed seed.
  EXPECT_GT(peeledSets, 500);
  EXPECT_GT(samplesWithoutIndicator, 1000);
}

}  // namespace
