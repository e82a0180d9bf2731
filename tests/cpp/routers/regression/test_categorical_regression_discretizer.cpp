/*
 * Exercises regression over one-hot category indicators, at the level of the splitter and of the
 * trained router. A Training bundles the inputs of one call and can feed either of them, so the
 * same data can be checked for node scores and for the resulting bins. Splits peel one category
 * off at a time, and samples matching no category go to an extra bin behind the leaves. The worked
 * cases run under both error criteria. The failure table spoils a second training of an already
 * trained router and checks both the message and what survives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/regression/categorical_regression_discretizer.hpp"
#include "routers/regression/categorical_regression_splitter.hpp"
#include "support/category_indicators.hpp"
#include "support/message_of.hpp"

namespace {

using Stats = std::vector<std::vector<double>>;
using Samples = std::vector<unsigned long long>;
using Bins = std::vector<Samples>;
using Prediction = std::vector<float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One training call over indicator rows, every row a category.
struct Training {
  arma::Mat<float> X;
  arma::Mat<float> y;
  // Left empty, the weights count as 1 per sample: the worked example then reports leaf weights of
  // 2 and 2.
  arma::Row<float> weights;
  arma::Col<unsigned long long> features;
  std::vector<unsigned long long> featureIndices;  // the same rows, for a splitter

  // The sizes are read from the member X, because the parameter has already been moved from. This
  // relies on X being declared before features and featureIndices, since members are initialised
  // in declaration order.
  Training(arma::Mat<float> indicators, arma::Mat<float> targets)
      : X(std::move(indicators)), y(std::move(targets)), features(X.n_rows), featureIndices(X.n_rows) {
    for (arma::uword r = 0; r < X.n_rows; ++r) features[r] = featureIndices[r] = r;
  }

  void trainInto(RegressionDiscretizer& router) {
    // The literals ask for at least 1 sample per leaf and a minimum decrease of 0. The two zeros
    // after them, for depth and leaves, set no limit, as the two-leaf results show.
    router.Train(X, features, y, 1, 0.0, 0, 0, weights);
  }

  // A splitter over the same data; unit weights when none are given.
  CategoricalRegressionSplitter splitter(LearningCriterion criterion) {
    // This fills the member itself, so a later trainInto on the same object passes explicit unit
    // weights.
    if (weights.is_empty()) weights.ones(X.n_cols);
    return CategoricalRegressionSplitter(X, weights, featureIndices, y, y.n_rows, criterion);
  }
};

// The training is taken by value, so a caller can go on using or altering its own copy.
std::unique_ptr<CategoricalRegressionDiscretizer> trained(Training training, LearningCriterion criterion) {
  auto router = std::make_unique<CategoricalRegressionDiscretizer>(criterion);
  training.trainInto(*router);
  return router;
}

// Two categories with targets {1, 1} and {5, 5}.
Training twoCategories() { return Training(categoryIndicators(2, {0, 0, 1, 1}), arma::Mat<float>{{1, 1, 5, 5}}); }

struct WorkedCase {
  std::string name;
  LearningCriterion criterion;
  double rootImpurity;
  double gain;
  std::vector<Stats> leafStats;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }

class WorkedExample : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExample, PeelsOneCategoryAndPredictsEachSide) {
  const WorkedCase& c = GetParam();
  Training training = twoCategories();
  const auto splitter = training.splitter(c.criterion);
  CategoricalSplitCandidate root = splitter.makeNode(0, {0, 1, 2, 3}, {0, 1}, false);
  // The root {1, 1, 5, 5} has mean and median 3, so its variance is 4 and its mean absolute
  // deviation 2. Both children are pure, which makes the gain equal to the whole root impurity.
  EXPECT_DOUBLE_EQ(root.impurity, c.rootImpurity);
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_EQ(root.splitCategory, 0u);  // both rows gain as much; the first wins
  EXPECT_DOUBLE_EQ(root.improvement, c.gain);

  const auto router = trained(twoCategories(), c.criterion);
  EXPECT_EQ(router->criterion, c.criterion);
  EXPECT_EQ(router->numLeaves(), 2u);
  // Two leaves give three bins: the last one collects missing samples and is empty here. Its
  // prediction is an empty vector, so predictions line up with bins in this router.
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1}, {2, 3}, {}}));
  EXPECT_EQ(router->leafPredictions, (std::vector<Prediction>{{1}, {5}, {}}));
  EXPECT_EQ(router->leafStats, c.leafStats);
  EXPECT_EQ(router->leafNodeWeights(), (std::vector<double>{2, 2, 0}));
  EXPECT_EQ(router->routeToBin({1, 0}), 0u);
  EXPECT_EQ(router->routeToBin({0, 1}), 1u);
  // Neither indicator is 1, so the row matches no leaf and lands in the bin at index numLeaves().
  EXPECT_EQ(router->routeToBin({0, kNaN}), 2u);
  arma::Row<unsigned long> bins;
  router->transform(training.X, bins);
  // Armadillo compares rows element by element, so the result is converted to a vector that can be
  // compared as a whole.
  EXPECT_EQ(arma::conv_to<std::vector<unsigned long>>::from(bins), (std::vector<unsigned long>{0, 0, 1, 1}));
}

// Squared-error leaves store the weighted sums of t and t²: {5, 5} gives 10 and 50. Absolute-error
// leaves keep one empty vector per output, in the missing bin too.
INSTANTIATE_TEST_SUITE_P(
    CategoricalRegressionRouter, WorkedExample,
    ::testing::Values(WorkedCase{"SquaredError", LearningCriterion::SquaredError, 4.0, 4.0,
                                 {{{2, 2}}, {{10, 50}}, {{0, 0}}}},
                      WorkedCase{"AbsoluteError", LearningCriterion::AbsoluteError, 2.0, 2.0, {{{}}, {{}}, {{}}}}),
    [](const auto& info) { return info.param.name; });

TEST(CategoricalRegressionSplitter, PredictionsAreTheWeightedMeanAndMedian) {
  Training training(categoryIndicators(1, {0, 0, 0}), arma::Mat<float>{{1, 2, 2}, {4, 6, 0}});
  training.weights = {1, 1, 2};
  const auto squared = training.splitter(LearningCriterion::SquaredError);
  const auto absolute = training.splitter(LearningCriterion::AbsoluteError);
  // Targets {1, 2} with equal weights: both predict 1.5 in the first output.
  EXPECT_EQ(squared.predict({0, 1}), (Prediction{1.5f, 5.0f}));
  EXPECT_EQ(absolute.predict({0, 1}), (Prediction{1.5f, 5.0f}));
  // Weights 1 and 2 on targets 1 and 2: mean 5/3, median 2.
  EXPECT_FLOAT_EQ(squared.predict({0, 2})[0], 5.0f / 3.0f);
  // Sample 2 carries 2 of the total weight 3, more than half, so its targets 2 and 0 are the
  // medians of the two outputs.
  EXPECT_EQ(absolute.predict({0, 2}), (Prediction{2.0f, 0.0f}));
  // Scores add up over outputs: variances 1/4 + 1, deviations 1/2 + 1.
  EXPECT_DOUBLE_EQ(squared.score({0, 1}), 1.25);
  EXPECT_DOUBLE_EQ(absolute.score({0, 1}), 1.5);
  // Sample 2 weighs 2 and sample 0 weighs 1, so the first output sums to 2 * 2 + 1 * 1 = 5 and 2 *
  // 4 + 1 * 1 = 9.
  EXPECT_EQ(squared.statsForSamples({2, 0}), (Stats{{5, 9}, {4, 16}}));
  EXPECT_EQ(absolute.statsForSamples({2, 0}), (Stats{{}, {}}));
  // Weights and targets come back in the order of the requested samples, not sorted by index.
  EXPECT_EQ(squared.wsForSamples({2, 0}), (std::vector<float>{2, 1}));
  EXPECT_EQ(squared.ysForSamples(1, {2, 0}), (std::vector<float>{0, 4}));
}

TEST(CategoricalRegressionRouter, WeightlessLeavesPredictZero) {
  for (const LearningCriterion criterion : {LearningCriterion::SquaredError, LearningCriterion::AbsoluteError}) {
    Training training(categoryIndicators(2, {0, 0, 1, 1}), arma::Mat<float>{{1, 2, 7, 9}, {3, 3, 8, 8}});
    // All weight sits on the first category, so peeling the other one off lowers no error. A
    // minimum decrease of 0 still lets that split through, which is what produces a leaf without
    // weight.
    training.weights = {1, 1, 0, 0};
    EXPECT_EQ(training.splitter(criterion).predict({}), (Prediction{0, 0}));
    EXPECT_EQ(training.splitter(criterion).score({2, 3}), 0.0);
    const auto router = trained(training, criterion);
    ASSERT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1}, {2, 3}, {}}));
    EXPECT_EQ(router->leafNodeWeights()[1], 0.0);
    EXPECT_EQ(router->leafPredictions[1], (Prediction{0, 0}));
  }
}

TEST(CategoricalRegressionRouter, ConstructorAcceptsOnlyErrorCriteria) {
  // The list skips 2 and 4, the values that the factory tests map to squared and absolute error.
  for (const int value : {0, 1, 3}) {
    EXPECT_EQ(messageOf([&] { CategoricalRegressionDiscretizer router(static_cast<LearningCriterion>(value)); }),
              "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError")
        << value;
  }
  const CategoricalRegressionDiscretizer router(LearningCriterion::AbsoluteError);
  EXPECT_FALSE(router.isTrained());
  EXPECT_EQ(router.numLeaves(), 0u);
}

TEST(CategoricalRegressionSplitter, EveryHookRefusesOtherCriteria) {
  const std::string message = "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";
  Training training = twoCategories();
  EXPECT_EQ(messageOf([&] { training.splitter(LearningCriterion::Gini); }), message);
  auto splitter = training.splitter(LearningCriterion::SquaredError);
  // The criterion can be changed after construction, so the constructor's check is not enough and
  // each of these hooks has to test it again.
  splitter.criterion = LearningCriterion::Entropy;
  EXPECT_EQ(messageOf([&] { splitter.score({0}); }), message);
  EXPECT_EQ(messageOf([&] { splitter.predict({0}); }), message);
  EXPECT_EQ(messageOf([&] { splitter.statsForSamples({0}); }), message);
}

// ---- failures -------------------------------------------------------------------

struct FailureCase {
  std::string name;
  // The router is passed as well as the training, so that a case can also change the router's
  // criterion after construction.
  std::function<void(Training&, CategoricalRegressionDiscretizer&)> spoil;
  std::string message;
  bool featuresReplaced;  // whether `featureIndices` already holds the new rows
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TrainFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TrainFailure, NamesTheFirstFailingCheckAndKeepsTheEarlierBins) {
  auto router = trained(twoCategories(), LearningCriterion::SquaredError);
  Training training = twoCategories();
  // The first training used rows 0 and 1. Asking for row 1 alone makes the stored feature indices
  // show how far the failed call got.
  training.features = {1};
  GetParam().spoil(training, *router);
  EXPECT_EQ(messageOf([&] { training.trainInto(*router); }), GetParam().message);
  EXPECT_EQ(router->featureIndices, GetParam().featuresReplaced ? Samples{1} : (Samples{0, 1}));
  EXPECT_TRUE(router->isTrained());
  // The bins must survive even where the feature indices have already been replaced, so a caller
  // who handles the exception still has the earlier discretization.
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{0, 1}, {2, 3}, {}}));
}

const std::string kYColumns = "y columns must equal X.n_cols";
const std::string kFeatureIndex = "feature index out of range for X";
const std::string kWeightsLength = "sample_weights length must match X.n_cols";
const std::string kCriterion = "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";
const std::string kNonFinite = "targets must be finite";

INSTANTIATE_TEST_SUITE_P(
    CategoricalRegressionRouter, TrainFailure,
    ::testing::Values(
        FailureCase{"YColumnsBeforeFeatures",
                    [](Training& t, auto&) {
                      // Both the column count and the feature index are wrong here, so the message
                      // proves that the columns are checked first. Neither check may touch the
                      // stored feature rows.
                      t.y = {{1, 2, 3}};
                      t.features = {7};
                    },
                    kYColumns, false},
        FailureCase{"FeatureIndex", [](Training& t, auto&) { t.features = {1, 2}; }, kFeatureIndex, false},
        FailureCase{"WeightsLength", [](Training& t, auto&) { t.weights = {1, 1, 1}; }, kWeightsLength, true},
        FailureCase{"WeightsBeforeTargets",
                    [](Training& t, auto&) {
                      // The weights length and the target are both bad. The length is reported,
                      // and by then the new feature rows have been stored.
                      t.weights = {1};
                      t.y(0, 1) = kNaN;
                    },
                    kWeightsLength, true},
        FailureCase{"Criterion", [](Training&, auto& r) { r.criterion = LearningCriterion::Gini; }, kCriterion,
                    true},
        FailureCase{"CriterionBeforeTargets",
                    [](Training& t, auto& r) {
                      // The criterion is reported ahead of the infinite target. The message is the
                      // splitter's, because the router's own check runs in its constructor.
                      r.criterion = LearningCriterion::Gini;
                      t.y(0, 1) = kInf;
                    },
                    kCriterion, true},
        FailureCase{"NanTarget", [](Training& t, auto&) { t.y(0, 3) = kNaN; }, kNonFinite, true},
        FailureCase{"InfiniteTarget", [](Training& t, auto&) { t.y(0, 0) = -kInf; }, kNonFinite, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
