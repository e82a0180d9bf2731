/*
 * Checks a router that sends a sample below or above a fixed hyperplane, or to a third bin when a
 * value it reads is not finite. The hyperplane comes from the constructor, which validates it;
 * Train then sorts the samples into the bins and fills the per-bin outputs, and routing is refused
 * until that has happened. The tests follow this order: construction errors, training errors, bin
 * contents, and agreement between the two ways of routing. One test also passes the router through
 * the tree objective to check its score and its mapping from bins to children.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "support/message_of.hpp"
#include "tao/tao_objective.hpp"

namespace {

using Oblique = ObliqueClassificationDiscretizer;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// 1 * x[2] - 2 * x[0] + 0.5, reading row 2 first.
Oblique makeRouter() { return Oblique({2, 0}, {1.0, -2.0}, 0.5, {1.0, 3.0}); }

// Passes the router's own rows as features, since Train refuses others, and fixes the growth
// limits. Empty weights are the default.
void train(Oblique& router, const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
           const std::vector<unsigned long>& classes, const arma::Row<float>& weights = {}) {
  arma::Col<unsigned long long> features(router.rows());
  router.Train(X, features, y, classes, 1, 0.0, 0, 0, weights);
}

// One sample per column of X: (row 0, row 1, row 2). Row 1 is not read, so
// a missing value there changes nothing.
struct RoutingCase {
  const char* name;
  float row0;
  float row1;
  float row2;
  unsigned long bin;
};

class ObliqueRouting : public ::testing::TestWithParam<RoutingCase> {};

// Training here only unlocks routing, as the hyperplane is already fixed; one sample with one
// class is enough.
TEST_P(ObliqueRouting, RouteToBinAndTransformAgree) {
  const RoutingCase& c = GetParam();
  Oblique router = makeRouter();
  // The braces make a matrix of one row, so it is transposed to give one sample per column.
  const arma::Mat<float> X = arma::Mat<float>({c.row0, c.row1, c.row2}).t();
  train(router, X, arma::Mat<unsigned long>(1, 1, arma::fill::zeros), {1});
  // routeToBin takes the values in the order of the router's rows, so row 2 comes before row 0,
  // while transform picks them out of the full column itself.
  EXPECT_EQ(router.routeToBin({c.row2, c.row0}), c.bin);
  arma::Row<unsigned long> bins;
  router.transform(X, bins);
  EXPECT_EQ(bins(0), c.bin);
}

// An infinity counts as missing even where the sum would have a clear sign: with row 0 at minus
// infinity, -2 * x[0] is plus infinity, yet the sample goes to the missing bin and not above.
INSTANTIATE_TEST_SUITE_P(
    Oblique, ObliqueRouting,
    ::testing::Values(RoutingCase{"Below", 1.0f, 0.0f, 1.0f, Oblique::kBelowBin},       // -0.5
                      RoutingCase{"OnThePlane", 1.0f, 0.0f, 1.5f, Oblique::kBelowBin},  // 0 goes below
                      RoutingCase{"Above", 1.0f, 0.0f, 2.0f, Oblique::kAboveBin},       // 0.5
                      RoutingCase{"UnreadRowMissing", 1.0f, kNaN, 2.0f, Oblique::kAboveBin},
                      RoutingCase{"FirstRowMissing", 1.0f, 0.0f, kNaN, Oblique::kMissingBin},
                      RoutingCase{"SecondRowInfinite", kInf, 0.0f, 1.0f, Oblique::kMissingBin},
                      RoutingCase{"NegativeInfinity", -kInf, 0.0f, 1.0f, Oblique::kMissingBin}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oblique, TrainSortsSamplesIntoTheThreeBins) {
  Oblique router = makeRouter();
  EXPECT_FALSE(router.isTrained());
  EXPECT_EQ(router.numLeaves(), 0u);
  EXPECT_EQ(messageOf([&] { router.routeToBin({0.0f, 0.0f}); }), kUntrainedRouterMessage);

  // bins: below, above, missing, above, below
  const arma::Mat<float> X = {{1.0f, 1.0f, 1.0f, 0.0f, 2.0f}, {0, 0, 0, 0, 0}, {1.0f, 2.0f, 1.0f, 0.0f, 0.0f}};
  arma::Mat<float> withMissing = X;
  // Without the missing value, sample 2 would have gone below: 1 - 2 + 0.5 = -0.5.
  withMissing(2, 2) = kNaN;
  const arma::Mat<unsigned long> y = {{0, 1, 1, 2, 2}, {1, 0, 0, 1, 1}};
  // Weights that are distinct powers of two make each sum reveal its samples: 17 can only be
  // samples 0 and 4.
  train(router, withMissing, y, {3, 2}, {1.0f, 2.0f, 4.0f, 8.0f, 16.0f});

  EXPECT_TRUE(router.isTrained());
  // The missing bin is not counted as a leaf, although the outputs below have an entry for it.
  EXPECT_EQ(router.numLeaves(), 2u);
  EXPECT_EQ(router.inSampleDiscretizations(),
            (std::vector<std::vector<unsigned long long>>{{0, 4}, {1, 3}, {2}}));
  EXPECT_EQ(router.leafNumSamples(), (std::vector<unsigned long long>{2, 2, 1}));
  EXPECT_EQ(router.leafNodeWeights(), (std::vector<double>{17.0, 10.0, 4.0}));
  using Stats = std::vector<std::vector<double>>;
  // The indices are bin, output and class. Samples 0 and 4 have labels 0 and 2 in the first
  // output, giving 1 and 16, and both have label 1 in the second, giving 17.
  EXPECT_EQ(router.leafStats[0], (Stats{{1, 0, 16}, {0, 17}}));
  EXPECT_EQ(router.leafStats[1], (Stats{{0, 2, 8}, {2, 8}}));
  EXPECT_EQ(router.leafStats[2], (Stats{{0, 4, 0}, {4, 0}}));

  // Training again replaces every output.
  train(router, X.cols(0, 1), y.cols(0, 1), {3, 2});
  // The missing bin keeps its entry with a count of 0, so the bin positions do not depend on the
  // data.
  EXPECT_EQ(router.leafNumSamples(), (std::vector<unsigned long long>{1, 1, 0}));
}

TEST(Oblique, TheObjectiveScoresItLikeAnyRouter) {
  tao::NodeCareSet care;
  care.samples = {0, 1, 2};
  care.numChildren = 2;
  // Two rewards per sample, one for each child: sample 0 gains 1 from child 0, samples 1 and 2
  // gain 2 and 4 from child 1.
  care.rewards = {1, 0, 0, 2, 0, 4};
  care.trainLabels = {0, 1, 1};
  care.firstTrainRows = {0, 1, 2};
  const arma::Mat<float> X = {{1.0f, 1.0f, 1.0f}, {0, 0, 0}, {1.0f, 2.0f, kNaN}};
  Oblique router = makeRouter();
  train(router, X, arma::Mat<unsigned long>(care.trainLabels), {2});
  std::vector<unsigned long> binToChild;
  const tao::TaoObjective objective(care, X, 0.5, 6.0);
  // mean reward 7 / 3, penalty 2 * 0.5 * 6 / 3 for a router on two rows
  EXPECT_DOUBLE_EQ(objective.scoreDiscretizer(router, X, binToChild, 2.0), (7.0 - 6.0) / 3.0);
  // The samples fall below, above and into the missing bin, one each. The missing bin gets a child
  // of its own choosing: child 1, where its sample earns 4 instead of 0.
  EXPECT_EQ(binToChild, (std::vector<unsigned long>{0, 1, 1}));
}

struct BadHyperplane {
  const char* name;
  std::vector<unsigned long long> rows;
  std::vector<double> weights;
  double bias;
  std::vector<double> spreads;
  const char* message;
};

class ObliqueConstructorRejects : public ::testing::TestWithParam<BadHyperplane> {};

// The constructor must refuse the hyperplane by itself, before any training data is involved.
TEST_P(ObliqueConstructorRejects, NamingTheProblem) {
  const BadHyperplane& c = GetParam();
  EXPECT_EQ(messageOf([&] { Oblique(c.rows, c.weights, c.bias, c.spreads); }), c.message);
}

const double kNaNWeight = std::numeric_limits<double>::quiet_NaN();

// Each case leaves the other checks satisfied where it can. NoRows empties all three lists, so
// their lengths still agree and only the check for rows can speak.
INSTANTIATE_TEST_SUITE_P(
    Oblique, ObliqueConstructorRejects,
    ::testing::Values(
        BadHyperplane{"NoRows", {}, {}, 0.0, {}, "oblique router needs at least one row"},
        BadHyperplane{"WeightMissing", {0, 1}, {1.0}, 0.0, {1.0, 1.0},
                      "oblique router needs one weight and one spread per row"},
        BadHyperplane{"RowTwice", {1, 1}, {1.0, 1.0}, 0.0, {1.0, 1.0}, "oblique router rows must be distinct"},
        BadHyperplane{"ZeroWeight", {0}, {0.0}, 0.0, {1.0}, "oblique router weights must be finite and non-zero"},
        BadHyperplane{"NaNWeight", {0}, {kNaNWeight}, 0.0, {1.0}, "oblique router weights must be finite and non-zero"},
        BadHyperplane{"ZeroSpread", {0}, {1.0}, 0.0, {0.0}, "oblique router spreads must be finite and positive"},
        BadHyperplane{"InfiniteBias", {0}, {1.0}, std::numeric_limits<double>::infinity(), {1.0},
                      "oblique router bias must be finite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oblique, TrainAndRoutingRefuseMismatchedInputs) {
  Oblique router = makeRouter();
  const arma::Mat<float> X(3, 2, arma::fill::zeros);
  const arma::Mat<unsigned long> y(1, 2, arma::fill::zeros);
  // These are the right rows in the wrong order, since the router reads row 2 first; the weights
  // would be paired with the wrong values.
  arma::Col<unsigned long long> swapped{0, 2};
  EXPECT_EQ(messageOf([&] { router.Train(X, swapped, y, {1}, 1, 0.0, 0, 0, {}); }),
            "oblique router features must be its rows, in order");
  EXPECT_EQ(messageOf([&] { train(router, X, y, {1, 1}); }), "invalid oblique router training shapes");
  EXPECT_EQ(messageOf([&] { train(router, X, y, {1}, {1.0f}); }), "invalid oblique router training shapes");
  // Adding 1 turns the zero labels into 1, which is out of range with a single class.
  EXPECT_EQ(messageOf([&] { train(router, X, y + 1, {1}); }), "oblique router label out of range");
  EXPECT_EQ(messageOf([&] { train(router, X.rows(0, 1), y, {1}); }), "oblique router row out of range for X");
  // None of the refused calls may leave the router half trained.
  EXPECT_FALSE(router.isTrained());

  // A valid training comes first, so that the errors below concern the query and not an untrained
  // router.
  train(router, X, y, {1});
  arma::Row<unsigned long> bins;
  EXPECT_EQ(messageOf([&] { router.transform(X.rows(0, 1), bins); }), "oblique router row out of range for X");
  EXPECT_EQ(messageOf([&] { router.routeToBin({1.0f}); }), "oblique router values do not match its rows");
}

}  // namespace
