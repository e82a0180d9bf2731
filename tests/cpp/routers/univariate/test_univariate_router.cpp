/*
 * Checks a one-feature classification binner, first on hand-worked cases and then on random ones.
 * A Training holds the arguments of one call, trained() runs it on a new router, and the tests
 * read thresholds, bins and statistics back. A value goes to the first bin whose upper threshold
 * is not below it, the last threshold is infinity, and one extra bin after the leaves takes NaN
 * and both infinities. Growth limits and rejected inputs run as parameterised suites. The random
 * tests check that routing a training sample finds the bin that holds it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/univariate/univariate_classification_discretizer.hpp"
#include "routers/univariate/splitter_fixture.hpp"
#include "support/message_of.hpp"

namespace {

using GiniRouter = UnivariateClassificationDiscretizer<GiniSplitter>;
using EntropyRouter = UnivariateClassificationDiscretizer<EntropySplitter>;
using Stats = std::vector<std::vector<double>>;
using Samples = std::vector<std::vector<unsigned long long>>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

// One training call: a single feature row unless X is given, one output.
struct Training {
  arma::Mat<float> X;
  // One row per output and one column per sample, matching the columns of X.
  arma::Mat<unsigned long> y;
  std::vector<unsigned long> nClassesPerOutput = {2};
  // Left empty, each sample weighs 1.
  arma::Row<float> weights;
  // Rows of X to train on; training uses the first entry.
  arma::Col<unsigned long long> features = {0};
  unsigned long minSamplesLeaf = 1;
  double minImpurityDecrease = 0.0;
  // Zero sets no limit, here and for maxLeaves.
  unsigned long maxDepth = 0;
  unsigned long maxLeaves = 0;

  Training(std::vector<float> values, std::vector<unsigned long> classes)
      : X(arma::Row<float>(values)), y(arma::Row<unsigned long>(classes)) {}

  // Can be run on a router that already holds bins, which the retraining tests rely on.
  void trainInto(ClassificationDiscretizer& router) {
    router.Train(X, features, y, nClassesPerOutput, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves,
                 weights);
  }
};

// Taking the Training by value leaves the caller's object free to be changed or run again.
template <typename Router = GiniRouter>
std::unique_ptr<Router> trained(Training training) {
  auto router = std::make_unique<Router>();
  training.trainInto(*router);
  return router;
}

TEST(UnivariateRouter, WorkedExample) {
  const auto router = trained(Training({1, 2, 3, 4}, {0, 0, 1, 1}));
  ASSERT_TRUE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 2u);
  // The cut lies midway between 2 and 3, and the closing infinity lets the last leaf take any
  // larger finite value.
  EXPECT_EQ(router->thresholds(), (std::vector<double>{2.5, kInfD}));
  // A value equal to the threshold belongs to the left bin, so 2.5 gives 0 and 2.6 gives 1.
  EXPECT_EQ(router->routeToBin({2.5f}), 0u);
  EXPECT_EQ(router->routeToBin({2.6f}), 1u);
  // Bin 2 equals numLeaves(), the bin for missing values. Infinities count as missing, so -inf
  // lands there while the finite -1e30 goes to bin 0.
  EXPECT_EQ(router->routeToBin({kNaN}), 2u);
  EXPECT_EQ(router->routeToBin({kInf}), 2u);
  EXPECT_EQ(router->routeToBin({-kInf}), 2u);
  EXPECT_EQ(router->routeToBin({-1e30f}), 0u);
  EXPECT_EQ(router->leafNumSamples(), (std::vector<unsigned long long>{2, 2, 0}));
  EXPECT_EQ(router->leafNodeWeights(), (std::vector<double>{2, 2, 0}));
  EXPECT_EQ(router->inSampleDiscretizations(), (Samples{{0, 1}, {2, 3}, {}}));
  EXPECT_EQ(router->leafStats, (std::vector<Stats>{{{2, 0}}, {{0, 2}}, {{0, 0}}}));
  // Predictions cover just the two leaves, while counts, weights and statistics have a third entry
  // for the missing bin.
  EXPECT_EQ(router->leafPredictions, (std::vector<std::vector<unsigned long>>{{0}, {1}}));
  // Growth alone leaves the stage at 1; processing the leaves brings it to 2.
  EXPECT_EQ(router->stage, 2);
  EXPECT_EQ(router->feature, 0u);
}

TEST(UnivariateRouter, EntropyFindsTheSameCleanSplit) {
  const auto router = trained<EntropyRouter>(Training({4, 3, 2, 1}, {1, 1, 0, 0}));
  EXPECT_EQ(router->thresholds(), (std::vector<double>{2.5, kInfD}));
  // Samples are listed by ascending value, not by index: the values 1 and 2 sit in columns 3 and
  // 2.
  EXPECT_EQ(router->inSampleDiscretizations(), (Samples{{3, 2}, {1, 0}, {}}));
}

TEST(UnivariateRouter, PureTrainingSetKeepsOneLeaf) {
  const auto router = trained(Training({5, 1, 3}, {1, 1, 1}));
  EXPECT_EQ(router->numLeaves(), 1u);
  // With a single class no cut can lower the impurity, so the closing infinity is the whole list.
  EXPECT_EQ(router->thresholds(), std::vector<double>{kInfD});
  EXPECT_EQ(router->leafNumSamples(), (std::vector<unsigned long long>{3, 0}));
  EXPECT_EQ(router->leafPredictions, (std::vector<std::vector<unsigned long>>{{1}}));
}

TEST(UnivariateRouter, MissingValuesFillTheLastBin) {
  Training training({1, kNaN, 2, kInf, -kInf, 3, 4}, {0, 1, 0, 1, 0, 1, 1});
  training.weights = {1, 2, 1, 0.5f, 4, 1, 1};
  const auto router = trained(training);
  ASSERT_EQ(router->numLeaves(), 2u);
  // The finite values 1, 2, 3, 4 have classes 0, 0, 1, 1, so the missing samples do not move the
  // cut.
  EXPECT_EQ(router->thresholds(), (std::vector<double>{2.5, kInfD}));
  EXPECT_EQ(router->inSampleDiscretizations()[2], (std::vector<unsigned long long>{1, 3, 4}));
  EXPECT_EQ(router->leafNumSamples()[2], 3u);
  // Missing samples 1, 3 and 4 weigh 2 + 0.5 + 4 = 6.5. By class that is 4 from sample 4, and 2 +
  // 0.5 from samples 1 and 3. The count stays unweighted at 3.
  EXPECT_DOUBLE_EQ(router->leafNodeWeights()[2], 6.5);
  EXPECT_EQ(router->leafStats[2], (Stats{{4, 2.5}}));
  EXPECT_EQ(router->nanCount, 3u);
  EXPECT_EQ(router->nanSampleIndices, (std::vector<unsigned long long>{1, 3, 4}));
}

TEST(UnivariateRouter, OnlyTheFirstFeatureRowAndRoutingValueCount) {
  Training training({0, 0, 0, 0}, {0, 0, 1, 1});
  // Row 0 is constant and offers no cut, so a threshold of 2.5 shows that row 1 was the one used.
  training.X = {{9, 9, 9, 9}, {1, 2, 3, 4}};
  training.features = {1, 0};
  const auto router = trained(training);
  EXPECT_EQ(router->feature, 1u);
  EXPECT_EQ(router->thresholds(), (std::vector<double>{2.5, kInfD}));
  // Routing reads position 0 of the values it is given, whichever row was trained on, and ignores
  // the NaN behind it. By contrast, transform picks the trained row out of X.
  EXPECT_EQ(router->routeToBin({3.0f, kNaN}), 1u);
  arma::Row<unsigned long> bins;
  router->transform(training.X, bins);
  EXPECT_EQ(arma::conv_to<std::vector<unsigned long>>::from(bins), (std::vector<unsigned long>{0, 0, 1, 1}));
}

TEST(UnivariateRouter, UntrainedRouterAnswersOnlyItsStateAndSize) {
  GiniRouter router;
  const ClassificationDiscretizer& asClassifier = router;
  EXPECT_FALSE(asClassifier.isTrained());
  EXPECT_EQ(asClassifier.numLeaves(), 0u);
  const std::string untrained = "Cannot use discretizer outputs without first training it";
  arma::Row<unsigned long> bins;
  EXPECT_EQ(messageOf([&] { asClassifier.routeToBin({}); }), untrained);  // trained check comes first
  EXPECT_EQ(messageOf([&] { asClassifier.transform(arma::Mat<float>(1, 1), bins); }), untrained);
  EXPECT_EQ(messageOf([&] { asClassifier.leafNumSamples(); }), untrained);
  EXPECT_EQ(messageOf([&] { asClassifier.leafNodeWeights(); }), untrained);
  EXPECT_EQ(messageOf([&] { asClassifier.inSampleDiscretizations(); }), untrained);
}

// With no finite value there is nothing to cut. Train then returns without throwing and the router
// stays untrained, yet the missing count and class totals are still written.
TEST(UnivariateRouter, AllMissingTrainingSetLeavesANewRouterUntrained) {
  const auto router = trained(Training({kNaN, kInf, kNaN}, {0, 1, 1}));
  EXPECT_FALSE(router->isTrained());
  EXPECT_EQ(messageOf([&] { router->routeToBin({1.0f}); }),
            "Cannot use discretizer outputs without first training it");
  EXPECT_EQ(router->nanCount, 3u);
  // One sample of class 0 and two of class 1, each with weight 1.
  EXPECT_EQ(router->nanStats, (Stats{{1, 2}}));
}

TEST(UnivariateRouter, AllMissingRetrainingKeepsTheEarlierBins) {
  Training first({1, 2, 3, 4}, {0, 0, 1, 1});
  first.X = {{1, 2, 3, 4}, {kNaN, kNaN, kNaN, kNaN}};
  auto router = trained(first);
  // The copy keeps the two-row X, whose row 1 is all NaN, so only the feature and the classes
  // differ between the calls.
  Training second = first;
  second.features = {1};
  second.y = {{1, 1, 1, 0}};
  second.trainInto(*router);

  EXPECT_TRUE(router->isTrained());
  EXPECT_EQ(router->thresholds(), (std::vector<double>{2.5, kInfD}));
  EXPECT_EQ(router->leafNumSamples(), (std::vector<unsigned long long>{2, 2, 0}));
  // The bins keep the missing entry of the first call, while nanStats below holds the second
  // call's one sample of class 0 and three of class 1.
  EXPECT_EQ(router->leafStats.back(), (Stats{{0, 0}}));
  // The feature and the missing-value fields already describe the new call.
  EXPECT_EQ(router->feature, 1u);
  EXPECT_EQ(router->nanCount, 4u);
  EXPECT_EQ(router->nanStats, (Stats{{1, 3}}));
}

TEST(UnivariateRouter, RetrainingReplacesEveryOutput) {
  auto router = trained(Training({1, 2, 3, 4}, {0, 0, 1, 1}));
  Training second({10, 20, 30, kNaN}, {0, 1, 1, 0});
  second.trainInto(*router);
  // The class changes between 10 and 20, which puts the cut at 15. Bins that were appended to
  // instead of replaced would still show samples of the first call.
  EXPECT_EQ(router->thresholds(), (std::vector<double>{15, kInfD}));
  EXPECT_EQ(router->inSampleDiscretizations(), (Samples{{0}, {1, 2}, {3}}));
  EXPECT_EQ(router->leafPredictions.size(), 2u);
}

// Growth limits reach the builder: three class blocks need three leaves.
struct LimitCase {
  // Becomes the test name suffix, so it must be unique within the suite and use only letters,
  // digits or underscores.
  std::string name;
  unsigned long minSamplesLeaf;
  double minImpurityDecrease;
  unsigned long maxDepth;
  unsigned long maxLeaves;
  // Expected upper bounds, one per leaf, so the length is also the expected leaf count.
  std::vector<double> thresholds;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class GrowthLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GrowthLimits, ShapeTheBins) {
  // Blocks 0,0,0 | 1,1 | 0: 3.5 is the best root threshold, 5.5 the next.
  Training training({1, 2, 3, 4, 5, 6}, {0, 0, 0, 1, 1, 0});
  training.minSamplesLeaf = GetParam().minSamplesLeaf;
  training.minImpurityDecrease = GetParam().minImpurityDecrease;
  training.maxDepth = GetParam().maxDepth;
  training.maxLeaves = GetParam().maxLeaves;
  const auto router = trained(training);
  EXPECT_EQ(router->thresholds(), GetParam().thresholds);
  EXPECT_EQ(router->numLeaves(), GetParam().thresholds.size());
}

// The root holds four samples of class 0 and two of class 1, a Gini impurity of 1 - 16/36 - 4/36 =
// 0.444, so no cut can lower it by 0.5. With two samples required per leaf, the right block of
// three cannot be cut again. Depth 1 allows the root cut alone.
INSTANTIATE_TEST_SUITE_P(UnivariateRouter, GrowthLimits,
                         ::testing::Values(LimitCase{"Unlimited", 1, 0.0, 0, 0, {3.5, 5.5, kInfD}},
                                           LimitCase{"OneLeaf", 1, 0.0, 0, 1, {kInfD}},
                                           LimitCase{"TwoLeaves", 1, 0.0, 0, 2, {3.5, kInfD}},
                                           LimitCase{"ThreeLeaves", 1, 0.0, 0, 3, {3.5, 5.5, kInfD}},
                                           LimitCase{"DepthOne", 1, 0.0, 1, 0, {3.5, kInfD}},
                                           LimitCase{"LargeDecrease", 1, 0.5, 0, 0, {kInfD}},
                                           LimitCase{"TwoPerLeaf", 2, 0.0, 0, 0, {3.5, kInfD}}),
                         [](const auto& info) { return info.param.name; });

// ---- failures ----------------------------------------------------------------

struct FailureCase {
  std::string name;
  // Changes the valid base training just enough to trip one check.
  std::function<void(Training&)> spoil;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TrainFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TrainFailure, NamesTheFailingCheck) {
  // Valid as it stands, with sample 2 missing and the others finite, so a case can spoil either
  // kind of sample.
  Training training({1, 2, kNaN, 4}, {0, 1, 0, 1});
  GetParam().spoil(training);
  GiniRouter router;
  EXPECT_EQ(messageOf([&] { training.trainInto(router); }), GetParam().message);
}

// Messages are compared in full. Two cases expect Armadillo's own bounds message, so they need its
// run-time checks, which defining ARMA_NO_DEBUG turns off.
INSTANTIATE_TEST_SUITE_P(
    UnivariateRouter, TrainFailure,
    ::testing::Values(
        FailureCase{"YColumns", [](Training& t) { t.y = {{0, 1, 0}}; }, "y columns must equal X.n_cols"},
        FailureCase{"FeatureRow", [](Training& t) { t.features = {1}; }, "features(0) must be < X.n_rows"},
        FailureCase{"EmptyFeatures", [](Training& t) { t.features.reset(); }, "Mat::operator(): index out of bounds"},
        FailureCase{"ClassCountLength", [](Training& t) { t.nClassesPerOutput = {2, 2}; },
                    "nClassesPerOutput length must equal y.n_rows"},
        FailureCase{"ClassOfAFiniteSample", [](Training& t) { t.y(0, 3) = 2; },
                    "class label out of range for nClassesPerOutput"},
        FailureCase{"ClassOfAMissingSample", [](Training& t) { t.y(0, 2) = 7; },
                    "class label out of range for nClassesPerOutput"},
        // Sample 3 is finite and beyond a three-entry weight row.
        FailureCase{"WeightOfAFiniteSample", [](Training& t) { t.weights = {1, 1, 1}; },
                    "sample_weights index out of range for training sample order"},
        // The missing sample 2 is counted first, by the matrix library's check.
        FailureCase{"WeightOfAMissingSample", [](Training& t) { t.weights = {1, 1}; },
                    "Mat::operator(): index out of bounds"}),
    [](const auto& info) { return info.param.name; });

TEST(UnivariateRouter, RejectedClassesLeaveTheMissingBinUntouched) {
  auto router = trained(Training({1, kNaN, 3, 4}, {0, 1, 1, 1}));
  // Missing sample 0 has a valid class and comes before the bad class 5 of sample 1. If counting
  // began before the classes were checked, nanStats would no longer be the {0, 1} of the first
  // call.
  Training bad({kNaN, kNaN, 3, 4}, {0, 5, 1, 1});
  EXPECT_THROW(bad.trainInto(*router), std::invalid_argument);
  EXPECT_EQ(router->nanStats, (Stats{{0, 1}}));
  EXPECT_EQ(router->nanCount, 1u);
}

TEST(UnivariateRouter, RoutingFailuresNameTheirCheck) {
  const auto router = trained(Training({1, 2, 3, 4}, {0, 0, 1, 1}));
  arma::Row<unsigned long> bins;
  EXPECT_EQ(messageOf([&] { router->routeToBin({}); }), "featureValues is empty");
  Training wide({1, 2}, {0, 1});
  wide.X = {{1, 2}, {3, 4}};
  // Trained on row 1, the router needs at least two rows in transform, and the matrix passed below
  // has one.
  wide.features = {1};
  const auto secondRow = trained(wide);
  EXPECT_EQ(messageOf([&] { secondRow->transform(arma::Mat<float>(1, 3), bins); }),
            "Trained feature must be an index < X.n_rows");
}

TEST(UnivariateRouter, LeavesAreProcessedOnlyAfterGrowth) {
  GiniRouter router;
  SortedTrainingData data({1, 2}, {0, 1});
  GiniSplitter splitter(data.values, data.weights, data.y, data.nClassesPerOutput);
  EXPECT_EQ(messageOf([&] { router.processLeaves({0, 1}, splitter); }), "tree must be fit before leaves are processed");
  router.buildTree(splitter, 1, 0.0, 0, 0);
  EXPECT_EQ(router.stage, 1);
  EXPECT_EQ(router.numLeaves(), 2u);
  // The leaves exist after buildTree, but their bins are still unfilled, so isTrained() waits for
  // processLeaves.
  EXPECT_FALSE(router.isTrained());
  // The list maps sorted positions to sample indices: position 0 is reported as 7 and position 1
  // as 8.
  router.processLeaves({7, 8}, splitter);
  EXPECT_TRUE(router.isTrained());
  EXPECT_EQ(router.inSampleDiscretizations(), (Samples{{7}, {8}, {}}));
}

// ---- randomised: routing agrees with the training bins -------------------------

struct RandomSet {
  Training training;
  // The weights the router is expected to count with: ones when the training carries none,
  // otherwise a copy of its weights.
  arma::Row<float> weightsUsed;
};

RandomSet randomTraining(std::mt19937& rng) {
  const int n = std::uniform_int_distribution<int>(1, 25)(rng);
  const unsigned long nClasses = std::uniform_int_distribution<unsigned long>(2, 4)(rng);
  const std::vector<float> special = {kNaN, kInf, -kInf, -0.0f, 0.0f};
  std::vector<float> values(n);
  for (float& v : values) {
    const int k = std::uniform_int_distribution<int>(0, 12)(rng);
    // Here k runs from 0 to 12, so 3 draws in 13 are missing and 2 are signed zeros. The rest fall
    // on nine grid values from -3 to 3, few enough to repeat often.
    v = k < 5 ? special[k] : std::uniform_int_distribution<int>(-4, 4)(rng) * 0.75f;  // ties and signed zeros
  }
  std::vector<unsigned long> classes(n);
  for (auto& c : classes) c = std::uniform_int_distribution<unsigned long>(0, nClasses - 1)(rng);

  RandomSet set{Training(values, classes), arma::Row<float>(n, arma::fill::ones)};
  Training& t = set.training;
  t.nClassesPerOutput = {nClasses};
  if (std::uniform_int_distribution<int>(0, 1)(rng) == 1) {
    t.weights.set_size(n);
    // Multiples of 0.5 up to 2 add up exactly in binary, so the totals can be compared with
    // EXPECT_EQ whatever order they were summed in.
    for (float& w : t.weights) w = std::uniform_int_distribution<int>(0, 4)(rng) * 0.5f;
    set.weightsUsed = t.weights;
  }
  t.minSamplesLeaf = std::uniform_int_distribution<unsigned long>(0, 3)(rng);
  t.maxDepth = std::uniform_int_distribution<unsigned long>(0, 3)(rng);
  t.maxLeaves = std::uniform_int_distribution<unsigned long>(0, 5)(rng);
  return set;
}

TEST(UnivariateRouter, RoutingAgreesWithTheTrainingBins) {
  std::mt19937 rng(99);
  int trainedSets = 0;
  for (int round = 0; round < 3000; ++round) {
    RandomSet set = randomTraining(rng);
    Training& t = set.training;
    GiniRouter router;
    t.trainInto(router);
    // NaN and both infinities fail abs(x) < inf, so this is true exactly when a finite value
    // exists, which is when training must succeed.
    const bool anyFinite = arma::any(arma::vectorise(arma::abs(t.X) < kInf));
    ASSERT_EQ(router.isTrained(), anyFinite) << "round " << round;
    if (!anyFinite) continue;
    ++trainedSets;

    // One more than the leaves, for the missing bin.
    const unsigned long bins = router.numLeaves() + 1;
    ASSERT_EQ(router.leafNumSamples().size(), bins);
    ASSERT_EQ(router.leafStats.size(), bins);
    ASSERT_EQ(router.thresholds().size(), router.numLeaves());
    EXPECT_TRUE(std::is_sorted(router.thresholds().begin(), router.thresholds().end(),
                               [](double a, double b) { return a <= b; }));  // strictly increasing
    EXPECT_EQ(router.thresholds().back(), kInfD);
    // The limit counts leaves without the missing bin, and 0 means there is no limit to check.
    if (t.maxLeaves != 0) EXPECT_LE(router.numLeaves(), t.maxLeaves);

    arma::Row<unsigned long> routed;
    router.transform(t.X, routed);
    std::vector<int> seen(t.X.n_cols, 0);
    for (unsigned long bin = 0; bin < bins; ++bin) {
      const std::vector<unsigned long long>& samples = router.inSampleDiscretizations()[bin];
      EXPECT_EQ(samples.size(), router.leafNumSamples()[bin]);
      double weight = 0.0;
      Stats stats{std::vector<double>(t.nClassesPerOutput[0], 0.0)};
      for (const unsigned long long i : samples) {
        ++seen[i];
        // Routing a single value and transforming the whole matrix must both return the bin that
        // training filled, for ties, signed zeros and missing values too.
        EXPECT_EQ(router.routeToBin({t.X(0, i)}), bin) << "round " << round << " sample " << i;
        EXPECT_EQ(routed[i], bin);
        weight += set.weightsUsed[i];
        stats[0][t.y(0, i)] += set.weightsUsed[i];
      }
      EXPECT_EQ(router.leafNodeWeights()[bin], weight);
      EXPECT_EQ(router.leafStats[bin], stats);
    }
    // A lost sample would leave 0 in its entry and one held by two bins would leave 2; either
    // lowers the number of ones.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(t.X.n_cols));  // each sample once
  }
  // Rounds without a finite value are skipped, so this bound keeps the test from passing with too
  // few real checks.
  EXPECT_GT(trainedSets, 2000);
}

// Refinement trains a candidate on its feature's row alone and then points it
// at that row of X: the router must be the one training on all of X gives.
TEST(UnivariateRouter, TrainingOnTheFeatureRowAloneGivesTheSameRouter) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    RandomSet set = randomTraining(rng);
    Training alone = set.training;
    Training whole = set.training;
    // Two rows of random numbers go on top, which moves the feature row to index 2.
    whole.X = arma::join_cols(arma::Mat<float>(2, alone.X.n_cols, arma::fill::randn), alone.X);
    whole.features = {2};
    GiniRouter fromRow;
    GiniRouter fromX;
    alone.trainInto(fromRow);
    whole.trainInto(fromX);
    // Must come before transform, which reads the row of X named here. Until now it is 0, the only
    // row of the one-row matrix.
    fromRow.feature = 2;
    ASSERT_EQ(fromRow.isTrained(), fromX.isTrained()) << "round " << round;
    if (!fromX.isTrained()) continue;
    EXPECT_EQ(fromRow.thresholds(), fromX.thresholds());
    EXPECT_EQ(fromRow.leafStats, fromX.leafStats);
    EXPECT_EQ(fromRow.leafPredictions, fromX.leafPredictions);
    EXPECT_EQ(fromRow.inSampleDiscretizations(), fromX.inSampleDiscretizations());
    EXPECT_EQ(fromRow.leafNumSamples(), fromX.leafNumSamples());
    EXPECT_EQ(fromRow.leafNodeWeights(), fromX.leafNodeWeights());
    arma::Row<unsigned long> a;
    arma::Row<unsigned long> b;
    fromRow.transform(whole.X, a);
    fromX.transform(whole.X, b);
    EXPECT_TRUE(arma::all(a == b)) << "round " << round;
  }
}

}  // namespace
