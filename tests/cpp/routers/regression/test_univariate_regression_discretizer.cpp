/*
 * Tests the single-feature regression router with both splitters, from training to routing. Most
 * tests are typed and run once per router, branching at compile time where the two criteria store
 * or refuse different things. Training sets samples with a non-finite feature value aside in a bin
 * behind the leaves, and splits the others into leaves ordered by upper threshold. Several tests
 * train a router again with bad input to see which parts of its earlier state survive. The
 * randomised test recomputes each finite bin from the samples it claims to hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "routers/criteria/criterion.hpp"
#include "routers/regression/regression_fixture.hpp"
#include "routers/regression/univariate_regression_discretizer.hpp"

namespace {

using SquaredRouter = UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
using AbsoluteRouter = UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;
using Stats = std::vector<std::vector<double>>;
using Samples = std::vector<std::vector<unsigned long long>>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();
// This is the message SquaredErrorSplitter::predict throws for a node without weight, and it
// passes through Train unchanged.
const std::string kZeroWeight = "Not possible to have a partition of weight 0 for a decision tree";

// One training call: a single feature row unless X is given.
struct Training {
  arma::Mat<float> X;
  arma::Mat<float> y;
  arma::Row<float> weights;
  arma::Col<unsigned long long> features = {0};
  unsigned long minSamplesLeaf = 1;
  double minImpurityDecrease = 0.0;
  // Zero sets no limit on the depth, and likewise on the number of leaves below.
  unsigned long maxDepth = 0;
  unsigned long maxLeaves = 0;

  // The values become a matrix of one row, so columns are samples, as in the targets.
  Training(std::vector<float> values, arma::Mat<float> targets)
      : X(arma::Row<float>(values)), y(std::move(targets)) {}

  void trainInto(RegressionDiscretizer& router) {
    router.Train(X, features, y, minSamplesLeaf, minImpurityDecrease, maxDepth, maxLeaves, weights);
  }
};

// The training is copied, so a test can change its own object and train a second router with it.
template <typename Router>
std::unique_ptr<Router> trained(Training training) {
  auto router = std::make_unique<Router>();
  training.trainInto(*router);
  return router;
}

template <typename Router>
class RegressionRouter : public ::testing::Test {
 protected:
  // Typed tests reach this as TestFixture::kSquared and use it to choose the expected results.
  static constexpr bool kSquared = std::is_same_v<Router, SquaredRouter>;
};
using Routers = ::testing::Types<SquaredRouter, AbsoluteRouter>;
TYPED_TEST_SUITE(RegressionRouter, Routers);

TYPED_TEST(RegressionRouter, WorkedExampleSplitsBeforeTheOutlier) {
  Training training({4, 1, 3, 2}, arma::Mat<float>{{10, 1, 3, 2}});
  // Without this limit the three samples left of 3.5 could be split further.
  training.maxLeaves = 2;
  const auto router = trained<TypeParam>(training);
  ASSERT_TRUE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 2u);
  EXPECT_EQ(router->thresholds(), (std::vector<double>{3.5, kInfD}));
  EXPECT_EQ(router->leafPredictions, (std::vector<std::vector<float>>{{2}, {10}}));
  // Samples are listed by ascending feature value, not by index: the values 1, 2 and 3 sit in
  // columns 1, 3 and 2.
  EXPECT_EQ(router->inSampleDiscretizations(), (Samples{{1, 3, 2}, {0}, {}}));
  EXPECT_EQ(router->leafNumSamples(), (std::vector<unsigned long long>{3, 1, 0}));
  EXPECT_EQ(router->leafNodeWeights(), (std::vector<double>{3, 1, 0}));
  if constexpr (TestFixture::kSquared) {
    EXPECT_EQ(router->leafStats, (std::vector<Stats>{{{6, 14}}, {{10, 100}}, {{0, 0}}}));
  } else {
    // Absolute-error leaves store no moments, yet the missing-value bin keeps a pair of sums under
    // either criterion, here zero because nothing is missing.
    EXPECT_EQ(router->leafStats, (std::vector<Stats>{{{}}, {{}}, {{0, 0}}}));
  }
  // A threshold is an inclusive upper bound, so 3.5 itself stays in the left bin.
  EXPECT_EQ(router->routeToBin({3.5f}), 0u);
  EXPECT_EQ(router->routeToBin({3.6f}), 1u);
  EXPECT_EQ(router->routeToBin({kNaN}), 2u);
}

TYPED_TEST(RegressionRouter, MissingValueBinHoldsTheMomentsOfEveryOutput) {
  // Both infinities count as missing along with NaN, so samples 1, 3 and 4 share the last bin with
  // weight 2 + 0.5 + 4 = 6.5.
  Training training({1, kNaN, 2, kInf, -kInf, 3}, arma::Mat<float>{{5, 2, 6, -1, 3, 7}, {0, 1, 0, 4, 0.5f, 0}});
  training.weights = {1, 2, 1, 0.5f, 4, 1};
  const auto router = trained<TypeParam>(training);
  const std::size_t missing = router->numLeaves();
  ASSERT_EQ(router->leafStats.size(), missing + 1);
  EXPECT_EQ(router->inSampleDiscretizations()[missing], (std::vector<unsigned long long>{1, 3, 4}));
  EXPECT_EQ(router->leafNumSamples()[missing], 3u);
  EXPECT_EQ(router->leafNodeWeights()[missing], 6.5);
  // Σ w·t and Σ w·t² per output: (4 - 0.5 + 12, 8 + 0.5 + 36) and (2 + 2 + 2, 2 + 8 + 1).
  EXPECT_EQ(router->leafStats[missing], (Stats{{15.5, 44.5}, {6, 11}}));
  EXPECT_EQ(router->nanStats, router->leafStats[missing]);
  // The missing-value bin has statistics but no prediction, so this vector is one shorter than
  // leafStats. Don't index it with the missing bin.
  EXPECT_EQ(router->leafPredictions.size(), missing);
}

TYPED_TEST(RegressionRouter, EmptyWeightsTrainAsUnitWeights) {
  // One feature value is NaN so that the default weight is tested in the missing-value bin too.
  Training training({3, 1, kNaN, 4, 1, 5, 9, 2, 6}, arma::Mat<float>{{3, 1, 4, 1, 5, 9, 2, 6, 5}});
  const auto unweighted = trained<TypeParam>(training);
  training.weights = arma::Row<float>(9, arma::fill::ones);
  const auto unit = trained<TypeParam>(training);
  EXPECT_GT(unweighted->numLeaves(), 1u);
  EXPECT_EQ(unweighted->thresholds(), unit->thresholds());
  EXPECT_EQ(unweighted->leafPredictions, unit->leafPredictions);
  EXPECT_EQ(unweighted->leafStats, unit->leafStats);
  EXPECT_EQ(unweighted->leafNodeWeights(), unit->leafNodeWeights());
  EXPECT_EQ(unweighted->inSampleDiscretizations(), unit->inSampleDiscretizations());
}

// Each case breaks one more check than the next; the first check in Train's
// order names the failure, and a refused training counts nothing.
TYPED_TEST(RegressionRouter, ChecksComeInOrderBeforeAnythingIsCounted) {
  // Here the missing value is sample 0, while each broken training has it at sample 1. The stored
  // index therefore shows whether a refused call had begun to record its own samples.
  Training good({kNaN, 1, 2}, arma::Mat<float>{{1, 2, 3}});
  const auto router = trained<TypeParam>(good);
  ASSERT_EQ(router->nanSampleIndices, std::vector<unsigned long long>{0});
  // Targets are checked even for samples whose feature is missing, since their moments are stored
  // as well.
  const auto breakTargets = [](Training& t) { t.y(0, 1) = kNaN; };  // the sample whose feature is missing
  struct Case {
    std::string message;
    std::function<void(Training&)> breakIt;
  };
  const std::vector<Case> cases = {
      {"y columns must equal X.n_cols",
       [&](Training& t) {
         breakTargets(t);
         t.features = {5};
         // resize keeps the elements that still fit, so the NaN in column 1 stays and three faults
         // are present at once.
         t.y.resize(1, 2);
       }},
      {"features(0) must be < X.n_rows",
       [&](Training& t) {
         breakTargets(t);
         // X has a single row, so 1 is the first index out of range.
         t.features = {1};
       }},
      {"targets must be finite", breakTargets},
      {"targets must be finite", [](Training& t) { t.y(0, 0) = kInf; }},
      {"targets must be finite", [](Training& t) { t.y(0, 2) = -kInf; }},
      {"sample_weights index out of range for training sample order",
       [](Training& t) { t.weights = {1, 1}; }},
  };
  for (const Case& c : cases) {
    Training broken({4, kNaN, 5}, arma::Mat<float>{{1, 2, 3}});
    c.breakIt(broken);
    EXPECT_EQ(messageOf([&] { broken.trainInto(*router); }), c.message);
    // A wrong weights length is noticed later than the other faults, so the list of missing
    // samples is not required to survive it. The thresholds still are.
    if (c.message != "sample_weights index out of range for training sample order") {
      EXPECT_EQ(router->nanSampleIndices, std::vector<unsigned long long>{0}) << c.message;
    }
    EXPECT_EQ(router->thresholds(), (std::vector<double>{1.5, kInfD})) << c.message;
  }
  Training noFeature({1, 2}, arma::Mat<float>{{1, 2}});
  noFeature.features.reset();
  EXPECT_THROW(noFeature.trainInto(*router), std::logic_error);  // the matrix library's bounds check
}

TYPED_TEST(RegressionRouter, FiniteSamplesWithoutWeightKeepOneLeaf) {
  Training weightless({1, 2, 3, kNaN}, arma::Mat<float>{{1, 5, 9, 4}});
  // The weight sits entirely on the missing sample, so the total is positive although no finite
  // sample contributes.
  weightless.weights = {0, 0, 0, 2};
  TypeParam router;
  if constexpr (TestFixture::kSquared) {
    // A leaf without weight has no mean, so training throws before the router counts as trained.
    // The absolute-error router predicts 0 and completes.
    EXPECT_EQ(messageOf([&] { weightless.trainInto(router); }), kZeroWeight);
    EXPECT_FALSE(router.isTrained());
  } else {
    weightless.trainInto(router);
    EXPECT_EQ(router.leafPredictions, std::vector<std::vector<float>>{{0}});
    EXPECT_EQ(router.leafStats, (std::vector<Stats>{{{}}, {{8, 32}}}));
  }
  // This holds for both criteria, so numLeaves() can be 1 while isTrained() is false. Use
  // isTrained() to decide whether outputs may be read.
  EXPECT_EQ(router.numLeaves(), 1u);
  EXPECT_EQ(router.leaves.size(), 1u);
}

// A training that fails while its leaves are processed leaves the bins of the
// earlier training whole, so routing stays consistent with them.
TEST(SquaredErrorRouter, FailedRetrainingKeepsTheEarlierBins) {
  Training first({1, 2, 3, 4}, arma::Mat<float>{{1, 2, 3, 10}});
  first.maxLeaves = 2;
  const auto router = trained<SquaredRouter>(first);
  Training weightless({1, 2}, arma::Mat<float>{{1, 5}});
  weightless.weights = {0, 0};
  EXPECT_EQ(messageOf([&] { weightless.trainInto(*router); }), kZeroWeight);
  ASSERT_TRUE(router->isTrained());
  EXPECT_EQ(router->thresholds(), (std::vector<double>{3.5, kInfD}));
  EXPECT_EQ(router->leafPredictions, (std::vector<std::vector<float>>{{2}, {10}}));
  EXPECT_EQ(router->inSampleDiscretizations(), (Samples{{0, 1, 2}, {3}, {}}));
  EXPECT_EQ(router->leafStats.size(), 3u);
  // A missing value must still land behind the two earlier leaves; an index taken from a tree with
  // one leaf would be 1.
  EXPECT_EQ(router->routeToBin({kNaN}), 2u);
}

TYPED_TEST(RegressionRouter, UntrainedRouterRefusesItsOutputs) {
  // Holding the router by its base class checks the refusal through the interface that callers
  // use.
  const std::unique_ptr<RegressionDiscretizer> router = std::make_unique<TypeParam>();
  EXPECT_FALSE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 0u);
  EXPECT_EQ(messageOf([&] { router->routeToBin({1.0f}); }),
            "Cannot use discretizer outputs without first training it");
  EXPECT_EQ(messageOf([&] { router->leafNumSamples(); }), "Cannot use discretizer outputs without first training it");
}

// ---- randomised: every finite bin describes the samples it holds ------------

double meanOf(const Side& side) {
  // The caller must supply a positive total weight, as the sum is divided by it.
  double sum = 0.0;
  for (std::size_t i = 0; i < side.targets.size(); ++i) sum += static_cast<double>(side.weights[i]) * side.targets[i];
  return sum / side.weight;
}

// Σ w·|t - center| / Σ w over one bin's samples of one output.
double meanAbsDeviation(const Side& side, double center) {
  double sum = 0.0;
  for (std::size_t i = 0; i < side.targets.size(); ++i) sum += side.weights[i] * std::abs(side.targets[i] - center);
  return sum / side.weight;
}

TYPED_TEST(RegressionRouter, BinsDescribeTheirTrainingSamples) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = std::uniform_int_distribution<int>(1, 40)(rng);
    const arma::uword outputs = 1 + trial % 2;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(n);
    for (float& v : values) {
      const int k = std::uniform_int_distribution<int>(0, 15)(rng);
      // Values 2 to 15 of k fall on 0 to 6 twice each, so samples share feature values often. One
      // draw in sixteen gives NaN and one gives minus infinity.
      v = k == 0 ? kNaN : k == 1 ? -kInf : static_cast<float>(k % 7);
    }
    // Positive weights: a squared-error leaf without weight has no prediction.
    Training training(values, arma::Mat<float>(outputs, n));
    training.weights.set_size(n);
    for (int i = 0; i < n; ++i) {
      for (arma::uword o = 0; o < outputs; ++o) training.y(o, i) = 10.0f * unit(rng);
      training.weights[i] = 0.5f + unit(rng);
    }
    // The moduli 3, 4 and 5 have no common factor, so the limits occur in all 60 combinations,
    // including 0 for no limit and a maximum of one leaf.
    training.minSamplesLeaf = 1 + trial % 3;
    training.maxDepth = trial % 4;
    training.maxLeaves = trial % 5;
    TypeParam router;
    training.trainInto(router);
    if (!router.isTrained()) {  // every value missing
      // With no finite value there is nothing to split, and the router stays untrained but still
      // counts the missing samples.
      EXPECT_EQ(router.nanCount, static_cast<unsigned long long>(n));
      continue;
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);

    arma::Row<unsigned long> bins;
    router.transform(training.X, bins);
    const std::size_t binCount = router.leafStats.size();
    ASSERT_EQ(binCount, router.numLeaves() + 1);
    unsigned long long counted = 0;
    for (std::size_t b = 0; b < binCount; ++b) {
      const std::vector<unsigned long long>& samples = router.inSampleDiscretizations()[b];
      counted += samples.size();
      // The feature values stay at zero; the weights and targets are what gets filled in for
      // sideOf.
      SortedRegressionData bin(std::vector<float>(samples.size()), arma::Mat<float>(outputs, samples.size()),
                               std::vector<float>(samples.size()));
      for (std::size_t k = 0; k < samples.size(); ++k) {
        // Routing the training data again must agree with the bins recorded during training, for
        // missing samples too.
        EXPECT_EQ(bins[samples[k]], b);
        bin.weights[k] = training.weights[samples[k]];
        bin.y.col(k) = training.y.col(samples[k]);
      }
      // Skipping here also keeps samples.size() - 1 below from wrapping around when no sample is
      // missing.
      if (b + 1 == binCount) continue;  // the missing-value bin has no prediction
      for (arma::uword o = 0; o < outputs; ++o) {
        const Side side = sideOf(bin, o, 0, samples.size() - 1);
        EXPECT_NEAR(router.leafNodeWeights()[b], side.weight, 1e-9);
        const double prediction = router.leafPredictions[b][o];
        if constexpr (TestFixture::kSquared) {
          EXPECT_NEAR(router.leafStats[b][o][0], side.weight * meanOf(side), 1e-9);
          // Predictions are stored as float, so they get a wider tolerance than the moments kept
          // in double.
          EXPECT_NEAR(prediction, meanOf(side), 1e-5);
        } else {
          EXPECT_TRUE(router.leafStats[b][o].empty());
          // The deviation is compared instead of the median, because any centre between two
          // equally weighted middle values gives the same error.
          EXPECT_NEAR(meanAbsDeviation(side, prediction),
                      Criterion::absoluteError(side.targets, side.weights).meanAbsDeviation, 1e-5);
        }
      }
    }
    // The bin sizes, missing bin included, must add up to n, so a dropped sample shows up here.
    EXPECT_EQ(counted, static_cast<unsigned long long>(n));
  }
}

}  // namespace
