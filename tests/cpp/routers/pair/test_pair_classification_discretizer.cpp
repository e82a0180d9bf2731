/*
 * Checks a small classification tree grown over two input axes, each either one numeric row of X
 * or a group of category rows. The constructor lays out the rows, Train validates its input and
 * grows the tree best split first, and the leaves become the bins that routing returns. A split
 * may have a third child for samples whose axis value is missing, and this child is not counted
 * against the leaf limit. The tests pin down the order of checks, tie-breaking, thresholds and
 * missing values with tiny data sets whose trees can be worked out by hand. Outputs and routing
 * must throw whenever the last training did not succeed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "routers/pair/pair_training.hpp"

namespace {

using pair_training::categorical;
using pair_training::expectThrows;
using pair_training::GrowthLimits;
using pair_training::numeric;
using pair_training::train;
using Pair = PairClassificationDiscretizer;
using Rows = std::vector<unsigned long long>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const char* const kUntrained = "Cannot use discretizer outputs without first training it";
const char* const kEmptyFeature = "pair CART logical features cannot be empty";
const char* const kOneColumn = "pair CART continuous logical features require one column";

// A numeric axis on row 0 of X and, on row 1, a constant numeric axis that
// never offers a candidate.
arma::Mat<float> onRowZero(const std::vector<float>& values) {
  // The zeros matter: row 1 stays constant, so the splits can only come from row 0.
  arma::Mat<float> X(2, values.size(), arma::fill::zeros);
  X.row(0) = arma::Row<float>(values);
  return X;
}

// One row of labels means one output, with one column per sample.
arma::Mat<unsigned long> labels(const std::vector<unsigned long>& values) {
  return arma::Mat<unsigned long>(arma::Row<unsigned long>(values));
}

// Checks that a router gives nothing away before a successful training. The accessors are tried
// through a const reference as well, because the const and non-const overloads must both refuse.
void expectUntrained(Pair& router) {
  const Pair& view = router;
  arma::Row<unsigned long> bins;
  EXPECT_FALSE(router.isTrained());
  EXPECT_EQ(router.numLeaves(), 0u);
  EXPECT_TRUE(router.nodes.empty());
  // The values have the right length, so the untrained state is the only reason left to throw.
  expectThrows<std::runtime_error>([&] { router.routeToBin(std::vector<float>(router.routingFeatures.n_elem)); },
                                   kUntrained);
  // Some callers pass routers that read row 5 or row 9, which these four rows do not have. The
  // untrained error must therefore come before any row is read.
  expectThrows<std::runtime_error>([&] { router.transform(arma::Mat<float>(4, 3, arma::fill::zeros), bins); },
                                   kUntrained);
  expectThrows<std::runtime_error>([&] { router.inSampleDiscretizations(); }, kUntrained);
  expectThrows<std::runtime_error>([&] { view.inSampleDiscretizations(); }, kUntrained);
  expectThrows<std::runtime_error>([&] { router.leafNumSamples(); }, kUntrained);
  expectThrows<std::runtime_error>([&] { view.leafNumSamples(); }, kUntrained);
  expectThrows<std::runtime_error>([&] { router.leafNodeWeights(); }, kUntrained);
  expectThrows<std::runtime_error>([&] { view.leafNodeWeights(); }, kUntrained);
}

struct BadFeatures {
  const char* name;
  FeatureInfo first;
  FeatureInfo second;
  const char* message;
};

class PairConstructorRejects : public ::testing::TestWithParam<BadFeatures> {};

TEST_P(PairConstructorRejects, WithTheFirstFailingCheck) {
  expectThrows<std::invalid_argument>([] { Pair(LearningCriterion::Gini, GetParam().first, GetParam().second); },
                                      GetParam().message);
}

const FeatureInfo kEmptyNumeric{DiscretizerInputKind::Numeric, {}};
const FeatureInfo kEmptyCategorical{DiscretizerInputKind::Categorical, {}};
const FeatureInfo kTwoColumnNumeric{DiscretizerInputKind::Numeric, {0, 1}};

// Both axes are checked for being empty before either is checked for its column count: a
// two-column numeric axis followed by an empty one reports the empty one.
INSTANTIATE_TEST_SUITE_P(
    Pair, PairConstructorRejects,
    ::testing::Values(BadFeatures{"EmptyFirst", kEmptyNumeric, numeric(0), kEmptyFeature},
                      BadFeatures{"EmptySecond", numeric(0), kEmptyCategorical, kEmptyFeature},
                      BadFeatures{"EmptyReportedBeforeColumnCount", kTwoColumnNumeric, kEmptyCategorical,
                                  kEmptyFeature},
                      BadFeatures{"TwoNumericColumnsFirst", kTwoColumnNumeric, numeric(2), kOneColumn},
                      BadFeatures{"TwoNumericColumnsSecond", categorical({0, 1}), kTwoColumnNumeric, kOneColumn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairConstruction, LaysOutRoutingFeaturesAxisByAxisAndStartsUntrained) {
  Pair router(LearningCriterion::Gini, categorical({3, 4, 5}), numeric(1));
  EXPECT_EQ(arma::conv_to<Rows>::from(router.routingFeatures), (Rows{3, 4, 5, 1}));
  // Axis k occupies the positions from offset k up to, but not including, offset k + 1: here 0 to
  // 2 for the categories and 3 for the numeric row.
  EXPECT_EQ(router.axisOffsets, (std::array<unsigned long long, 3>{0, 3, 4}));
  expectUntrained(router);
}

TEST(PairConstruction, AcceptsSeveralColumnsForAnUnexpectedKind) {
  // The value 7 is cast in to stand for a kind the router has no special rule for. The limit of
  // one column must not apply to it.
  const FeatureInfo unexpected{static_cast<DiscretizerInputKind>(7), {0, 1}};
  EXPECT_NO_THROW(Pair(LearningCriterion::Gini, unexpected, numeric(2)));
}

// Each case breaks one check and every later check it can be combined with,
// so only the first failing check may speak.
enum Fault { FeatureCount, SampleCount, OutputCount, WeightLength, FeatureRange, ClassLabel, NotClassification };

struct TrainFault {
  const char* name;
  Fault first;
  const char* message;
};

class PairTrainRejects : public ::testing::TestWithParam<TrainFault> {};

TEST_P(PairTrainRejects, WithTheFirstFailingCheckAndStaysUntrained) {
  // With FeatureRange first, for example, the row, the label and the criterion are all wrong while
  // the shapes and weights are right, and only the row may be reported.
  const Fault first = GetParam().first;
  // The three shape faults are alternatives; the later faults accumulate.
  const auto broken = [first](Fault fault) { return fault == first || (fault > OutputCount && fault > first); };
  // The criterion and the rows are fixed at construction, so these two faults are built into the
  // router; Train has to find them. Row 9 does not exist in the two rows of X.
  Pair router(broken(NotClassification) ? LearningCriterion::SquaredError : LearningCriterion::Gini, numeric(0),
              numeric(broken(FeatureRange) ? 9 : 1));
  const arma::Mat<float> X{{0, 1, 2, 3}, {0, 0, 1, 1}};
  arma::Mat<unsigned long> y = broken(SampleCount) ? labels({0, 1, 0}) : labels({0, 1, 0, 1});
  // With two classes the valid labels are 0 and 1. Column 1 exists even when the labels are one
  // sample short.
  if (broken(ClassLabel)) y(0, 1) = 2;
  const std::vector<unsigned long> nClasses = broken(OutputCount) ? std::vector<unsigned long>{2, 2}
                                                                   : std::vector<unsigned long>{2};
  const arma::Row<float> weights = broken(WeightLength) ? arma::Row<float>(3, arma::fill::ones) : arma::Row<float>();
  arma::Col<unsigned long long> features(broken(FeatureCount) ? 3 : 2, arma::fill::zeros);
  expectThrows<std::invalid_argument>([&] { router.Train(X, features, y, nClasses, 1, 0.0, 0, 0, weights); },
                                      GetParam().message);
  // A refused training must look the same as none at all.
  expectUntrained(router);
}

INSTANTIATE_TEST_SUITE_P(
    Pair, PairTrainRejects,
    ::testing::Values(TrainFault{"FeatureCount", FeatureCount, "invalid pair CART training shapes"},
                      TrainFault{"SampleCount", SampleCount, "invalid pair CART training shapes"},
                      TrainFault{"OutputCount", OutputCount, "invalid pair CART training shapes"},
                      TrainFault{"WeightLength", WeightLength, "pair CART sample weight length mismatch"},
                      TrainFault{"FeatureRange", FeatureRange, "pair CART feature out of range"},
                      TrainFault{"ClassLabel", ClassLabel, "pair CART class label out of range"},
                      TrainFault{"NotClassification", NotClassification,
                                 "pair CART requires a classification criterion"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairTraining, AFailedTrainingForgetsTheEarlierTree) {
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  const arma::Mat<float> X = onRowZero({0, 1, 2, 3});
  train(router, X, labels({0, 0, 1, 1}), {2}, {1, 0.0, 0, 2});
  ASSERT_TRUE(router.isTrained());
  ASSERT_EQ(router.numLeaves(), 2u);
  // Label 5 is out of range for two classes. The failed call must also drop the tree that was
  // there, or the router would go on routing with a result the caller believes replaced.
  EXPECT_THROW(train(router, X, labels({0, 0, 1, 5}), {2}), std::invalid_argument);
  expectUntrained(router);
}

TEST(PairTraining, EmptyWeightsMeanWeightOne) {
  // Sample 4 has a missing value on axis 0, so the comparison can cover missing samples too.
  const arma::Mat<float> X{{0, 1, 2, 3, kNaN, 5, 6, 7}, {1, 0, 1, 0, 1, 0, 0, 1}};
  const arma::Mat<unsigned long> y = labels({0, 1, 1, 0, 2, 2, 1, 0});
  Pair implicit(LearningCriterion::Entropy, numeric(0), numeric(1));
  Pair explicitOnes(LearningCriterion::Entropy, numeric(0), numeric(1));
  train(implicit, X, y, {3});
  train(explicitOnes, X, y, {3}, {}, arma::Row<float>(8, arma::fill::ones));
  pair_training::expectSameTraining(implicit, explicitOnes);
}

// Two values on the numeric axis and whether a threshold may be placed between them.
struct GapCase {
  const char* name;
  float lo;
  float hi;
  bool splits;
};

class PairThresholdGap : public ::testing::TestWithParam<GapCase> {};

// Two rows of each value, the two values carrying different classes.
TEST_P(PairThresholdGap, NeedsMoreThanOneTenMillionth) {
  const GapCase& c = GetParam();
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  train(router, onRowZero({c.lo, c.lo, c.hi, c.hi}), labels({0, 0, 1, 1}), {2});
  ASSERT_EQ(router.numLeaves(), c.splits ? 2u : 1u);
  // The threshold is the midpoint computed in double precision, by halving before adding: 0 and 1
  // give exactly 0.5.
  if (c.splits) EXPECT_EQ(router.nodes[0].threshold, 0.5 * c.lo + 0.5 * static_cast<double>(c.hi));
}

// The gap of 1e-7 is judged in single precision. The neighbour of 1 is about 1.19e-7 away, but 1 +
// 1e-7 rounds to that same neighbour, so it does not lie beyond the gap. Near 1000 the addition
// changes nothing, so even neighbouring values split.
INSTANTIATE_TEST_SUITE_P(Pair, PairThresholdGap,
                         ::testing::Values(GapCase{"ZeroAndOne", 0.0f, 1.0f, true},
                                           GapCase{"WithinGap", 0.0f, 1e-7f, false},
                                           GapCase{"BeyondGap", 0.0f, 2e-7f, true},
                                           GapCase{"EqualValues", 3.0f, 3.0f, false},
                                           GapCase{"NeighboursNearOne", 1.0f, std::nextafter(1.0f, 2.0f), false},
                                           // The gap vanishes in single precision at this magnitude.
                                           GapCase{"NeighboursNearAThousand", 1000.0f,
                                                   std::nextafter(1000.0f, 2000.0f), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairRouting, AValueAtTheThresholdGoesLeft) {
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  train(router, onRowZero({0, 1}), labels({0, 1}), {2});
  ASSERT_EQ(router.nodes[0].threshold, 0.5);
  // The bins are read from clear cases first, so the test does not depend on how bins are
  // numbered.
  const unsigned long left = router.routeToBin({0.0f, 0.0f});
  const unsigned long right = router.routeToBin({1.0f, 0.0f});
  EXPECT_NE(left, right);
  EXPECT_EQ(router.routeToBin({0.5f, 0.0f}), left);
  // The very next value above the threshold must already go right, which leaves no tolerance
  // around it.
  EXPECT_EQ(router.routeToBin({std::nextafter(0.5f, 1.0f), 0.0f}), right);
}

// The training samples have no missing value, so the side that missing values follow is decided by
// the split alone.
struct MissingSideCase {
  const char* name;
  std::vector<float> values;
  std::vector<unsigned long> classes;
  std::vector<float> weights;
  bool followsRight;
};

class PairMissingWithoutTrainingRows : public ::testing::TestWithParam<MissingSideCase> {};

TEST_P(PairMissingWithoutTrainingRows, FollowsTheSideWithMoreRows) {
  const MissingSideCase& c = GetParam();
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  // Two leaves allow one split, which keeps the root's children leaves with a bin of their own. An
  // empty weight list means weight one.
  train(router, onRowZero(c.values), labels(c.classes), {2}, {1, 0.0, 0, 2}, arma::Row<float>(c.weights));
  ASSERT_EQ(router.numLeaves(), 2u);
  const Pair::Node& root = router.nodes[0];
  const unsigned long long expected = c.followsRight ? root.right : root.left;
  EXPECT_EQ(root.missing, expected);
  // On a numeric axis infinities count as missing, so plus infinity does not simply go right.
  for (const float missing : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(router.routeToBin({missing, 0.0f}), router.nodes[expected].bin) << missing;
  }
}

// In RowsCountNotWeight the left side has one row of weight 10 and the right side two rows of
// weight 2 in total. Missing values still go right, because rows are counted.
INSTANTIATE_TEST_SUITE_P(
    Pair, PairMissingWithoutTrainingRows,
    ::testing::Values(MissingSideCase{"MoreRowsRight", {0, 1, 2}, {0, 1, 1}, {}, true},
                      MissingSideCase{"MoreRowsLeft", {0, 1, 2}, {0, 0, 1}, {}, false},
                      MissingSideCase{"TieGoesLeft", {0, 1}, {0, 1}, {}, false},
                      MissingSideCase{"RowsCountNotWeight", {0, 1, 2}, {0, 1, 1}, {10, 1, 1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows 0-2 are the categories of axis 0, row 3 a constant numeric axis.
// Category 1 holds class 1, categories 0 and 2 class 0, and the rows in no
// category class 1: the root tests category 1 and grows a missing child.
class PairCategoricalAxis : public ::testing::Test {
 protected:
  // X and the router are initialised where they are declared below, before this body runs, so both
  // are ready for training.
  PairCategoricalAxis() {
    train(router, X, labels({0, 0, 1, 1, 0, 0, 1, 1, 1}), {2}, {1, 0.0, 0, 2});
  }
  // In the last sample no category reaches 0.5: 0.3, missing and 0.1. It belongs to the missing
  // child just like the two samples that are zero throughout.
  const arma::Mat<float> X{{1, 1, 0, 0, 0, 0, 0, 0, 0.3f},
                           {0, 0, 1, 1, 0, 0, 0, 0, kNaN},
                           {0, 0, 0, 0, 1, 1, 0, 0, 0.1f},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0}};
  Pair router{LearningCriterion::Gini, categorical({0, 1, 2}), numeric(3)};
};

TEST_F(PairCategoricalAxis, TestsOneCategoryAgainstTheOthers) {
  const Pair::Node& root = router.nodes.at(0);
  EXPECT_EQ(root.feature, 1u);
  EXPECT_EQ(root.kind, DiscretizerInputKind::Categorical);
  EXPECT_EQ(root.threshold, 0.5);
  EXPECT_EQ(router.numLeaves(), 3u);  // two splits' worth of bins from one split
  // The bins are in the order left, right, missing. Left holds the samples of the other
  // categories, right those of category 1.
  EXPECT_EQ(router.inSampleDiscretizations(), (std::vector<Rows>{{0, 1, 4, 5}, {2, 3}, {6, 7, 8}}));
}

TEST_F(PairCategoricalAxis, SendsASampleInNoCategoryAlongMissing) {
  // Values below 0.5, NaN and minus infinity all fail to make a category present. The 7 belongs to
  // the numeric axis, which the root does not test.
  for (const std::vector<float>& values : std::vector<std::vector<float>>{
           {0.2f, 0.4f, kNaN, 0}, {0, 0, 0, 0}, {kNaN, kNaN, kNaN, 0}, {0.49f, 0.1f, -kInf, 7}}) {
    EXPECT_EQ(router.routeToBin(values), 2u);
  }
}

TEST_F(PairCategoricalAxis, RoutesPresentSamplesByTheTestedColumn) {
  // A value need not be 1 to count: 0.7 is above the threshold of 0.5.
  EXPECT_EQ(router.routeToBin({0, 0.7f, 0, 0}), 1u);
  EXPECT_EQ(router.routeToBin({0, 0, 1, 0}), 0u);
  // The sample is present through category 0, so the NaN in the tested column means only that it
  // is not category 1, and it goes left.
  EXPECT_EQ(router.routeToBin({1, kNaN, 0, 0}), 0u);  // another category is present
}

struct LeafLimitCase {
  const char* name;
  unsigned long maxLeaves;
  bool missingRows;
  unsigned long bins;
};

class PairLeafLimit : public ::testing::TestWithParam<LeafLimitCase> {};

// A limit of n leaves allows n - 1 splits. A missing child comes on top of that, so the number of
// bins can exceed the limit.
TEST_P(PairLeafLimit, BoundsTheSplitsNotTheBins) {
  const LeafLimitCase& c = GetParam();
  std::vector<float> values{0, 1, 2, 3};
  std::vector<unsigned long> classes{0, 0, 1, 1};
  if (c.missingRows) {
    // The two extra samples have different classes but no usable value on axis 0, and axis 1 is
    // constant, so their node cannot be split further.
    values.insert(values.end(), {kNaN, kNaN});
    classes.insert(classes.end(), {0, 1});
  }
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  train(router, onRowZero(values), labels(classes), {2}, {1, 0.0, 0, c.maxLeaves});
  EXPECT_EQ(router.numLeaves(), c.bins);
  EXPECT_EQ(router.leafNumSamples().size(), c.bins);
}

// The last case has two splits, which give three leaves, and the root's missing child makes four
// bins.
INSTANTIATE_TEST_SUITE_P(Pair, PairLeafLimit,
                         ::testing::Values(LeafLimitCase{"OneLeaf", 1, false, 1},
                                           LeafLimitCase{"OneLeafDespiteMissingRows", 1, true, 1},
                                           LeafLimitCase{"OneSplit", 2, false, 2},
                                           LeafLimitCase{"OneSplitWithMissingChild", 2, true, 3},
                                           LeafLimitCase{"TwoSplits", 3, false, 3},
                                           LeafLimitCase{"TwoSplitsWithMissingChild", 3, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The class labels of the six samples, and which of the root's two children is split next and
// which stays a leaf.
struct SecondSplitCase {
  const char* name;
  std::vector<unsigned long> classes;
  unsigned long long split;
  unsigned long long kept;
};

class PairBestFirst : public ::testing::TestWithParam<SecondSplitCase> {};

// The root splits rows 0-5 into node 1 (rows 0-3) and node 2 (rows 4, 5);
// the second split goes to the child of larger improvement, the lower node
// on a tie.
TEST_P(PairBestFirst, SplitsTheLeafOfLargestImprovementNext) {
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  train(router, onRowZero({0, 1, 2, 3, 4, 5}), labels(GetParam().classes), {3}, {1, 0.0, 0, 3});
  // The root and two children for each of the two splits make five nodes.
  ASSERT_EQ(router.nodes.size(), 5u);
  EXPECT_EQ(router.nodes[0].threshold, 3.5);
  EXPECT_FALSE(router.nodes[GetParam().split].isLeaf);
  EXPECT_TRUE(router.nodes[GetParam().kept].isLeaf);
}

// In the first case node 1 is pure and node 2 holds classes 1 and 0, so node 2 gains more. In the
// second both are pure and gain 0, so the lower number decides; a gain of 0 is enough to split
// when no decrease is demanded.
INSTANTIATE_TEST_SUITE_P(Pair, PairBestFirst,
                         ::testing::Values(SecondSplitCase{"LargerImprovementLater", {2, 2, 2, 2, 1, 0}, 2, 1},
                                           SecondSplitCase{"LowerNodeOnEqualImprovement", {2, 2, 2, 2, 0, 0}, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PureCase {
  const char* name;
  double minImpurityDecrease;
  unsigned long bins;
};

class PairPureNode : public ::testing::TestWithParam<PureCase> {};

// With a single class no split can lower the impurity, so the demanded decrease alone decides
// whether growth goes on.
TEST_P(PairPureNode, IsSplitWhileTheDecreaseAllowsIt) {
  Pair router(LearningCriterion::Entropy, numeric(0), numeric(1));
  train(router, onRowZero({0, 1, 2, 3}), labels({0, 0, 0, 0}), {1}, {1, GetParam().minImpurityDecrease, 0, 0});
  EXPECT_EQ(router.numLeaves(), GetParam().bins);
}

// A gain of 0 still passes when the demanded decrease is 2^-52, the double precision epsilon, and
// the tree then separates all four values. At 2^-51 it fails and the root stays a single bin.
INSTANTIATE_TEST_SUITE_P(Pair, PairPureNode,
                         ::testing::Values(PureCase{"NoDecrease", 0.0, 4},
                                           PureCase{"DecreaseOfEpsilon", 0x1p-52, 4},
                                           PureCase{"DecreaseAboveEpsilon", 0x1p-51, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a leaf minimum of 0 and a gain of 0 allowed, a split that left one child empty could be
// repeated without end. The tree must refuse such splits, which makes a minimum of 0 behave like
// 1.
TEST(PairTraining, EndsOnACategoricalSingleClassSetWithoutLeafMinimum) {
  arma::Mat<float> X(5, 12);
  for (arma::uword r = 0; r < X.n_cols; ++r) {
    // The pattern repeats after five samples, so the twelve samples include identical ones that no
    // test can separate. Sample 0, for instance, is 1, 0, 1, 0, 0.
    for (arma::uword c = 0; c < X.n_rows; ++c) X(c, r) = static_cast<float>((r * 7 + c * 3) % 5 < 2);
  }
  const arma::Mat<unsigned long> y(1, X.n_cols, arma::fill::zeros);
  Pair withoutMinimum(LearningCriterion::Gini, categorical({0, 1, 2}), categorical({3, 4}));
  Pair withMinimum(LearningCriterion::Gini, categorical({0, 1, 2}), categorical({3, 4}));
  train(withoutMinimum, X, y, {1}, {0, 0.0, 0, 0});
  train(withMinimum, X, y, {1}, {1, 0.0, 0, 0});
  EXPECT_GT(withoutMinimum.numLeaves(), 1u);
  // An empty bin would show that a split with an empty child had been accepted.
  for (const Rows& bin : withoutMinimum.inSampleDiscretizations()) EXPECT_FALSE(bin.empty());
  pair_training::expectSameTraining(withoutMinimum, withMinimum);
}

// Root 0 splits into 1 (rows 0, 1) and 2 (rows 2-5, pure); node 1 splits into
// 3 and 4 while the pure node 2 stays a leaf.
TEST(PairTraining, NumbersBinsInCreationOrder) {
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  // The demanded decrease of 0.01 is what keeps pure nodes from being split here.
  train(router, onRowZero({0, 1, 2, 3, 4, 5}), labels({0, 1, 2, 2, 2, 2}), {3}, {1, 0.01, 0, 0});
  ASSERT_EQ(router.nodes.size(), 5u);
  EXPECT_FALSE(router.nodes[0].isLeaf);
  EXPECT_FALSE(router.nodes[1].isLeaf);
  // Bins are given to the leaves in the order of their nodes: nodes 2, 3 and 4 get bins 0, 1 and
  // 2. Bin 0 is therefore not the leftmost leaf, and the bin order must not be read as an order of
  // values.
  EXPECT_EQ(router.nodes[2].bin, 0u);
  EXPECT_EQ(router.inSampleDiscretizations(), (std::vector<Rows>{{2, 3, 4, 5}, {0}, {1}}));
  EXPECT_EQ(router.routeToBin({5, 0}), 0u);
  EXPECT_EQ(router.routeToBin({0, 0}), 1u);
  EXPECT_EQ(router.routeToBin({1, 0}), 2u);
}

// Data on which several splits are equally good, with the one that must be chosen. The axis is a
// position in the router, the feature a row of X.
struct TieCase {
  const char* name;
  FeatureInfo first;
  FeatureInfo second;
  arma::Mat<float> X;
  std::vector<unsigned long> classes;
  unsigned long long axis;
  unsigned long long feature;
  double threshold;
};

class PairTies : public ::testing::TestWithParam<TieCase> {};

TEST_P(PairTies, GoToTheEarliestCandidate) {
  const TieCase& c = GetParam();
  Pair router(LearningCriterion::Gini, c.first, c.second);
  // A single split is enough, as only the choice at the root is checked.
  train(router, c.X, labels(c.classes), {2}, {1, 0.0, 0, 2});
  const Pair::Node& root = router.nodes.at(0);
  EXPECT_EQ(root.axis, c.axis);
  EXPECT_EQ(root.feature, c.feature);
  EXPECT_EQ(root.threshold, c.threshold);
}

const arma::Mat<float> kTwinRows{{0, 1, 2, 3}, {0, 1, 2, 3}};
// Rows 1 and 2 are equal and row 3 is their opposite, so testing any of the three separates the
// classes perfectly.
const arma::Mat<float> kTwinCategories{{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}};

// Candidates are tried by axis, then in the order the categories were listed, then by rising
// threshold. With labels 0, 1, 1, 0 the thresholds 0.5 and 2.5 each cut off one sample of class 0
// and score the same, so 0.5 is taken.
INSTANTIATE_TEST_SUITE_P(
    Pair, PairTies,
    ::testing::Values(
        TieCase{"AxisZeroFirst", numeric(0), numeric(1), kTwinRows, {0, 0, 1, 1}, 0, 0, 1.5},
        TieCase{"AxisOrderNotRowOrder", numeric(1), numeric(0), kTwinRows, {0, 0, 1, 1}, 0, 1, 1.5},
        TieCase{"CategoriesInListOrder", categorical({2, 1, 3}), numeric(0), kTwinCategories, {1, 1, 0, 0}, 0, 2, 0.5},
        TieCase{"LowerThresholdFirst", numeric(0), numeric(1), onRowZero({0, 1, 2, 3}), {0, 1, 1, 0}, 0, 0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// An axis of an unexpected kind is searched like a numeric one but counts as
// missing, like a categorical one, when no value reaches 0.5.
TEST(PairTraining, SplitsAnUnexpectedKindByThresholdWithCategoricalMissing) {
  Pair router(LearningCriterion::Gini, FeatureInfo{static_cast<DiscretizerInputKind>(7), {0}}, numeric(1));
  train(router, onRowZero({1, 2, 3, 4, 0.2f}), labels({0, 0, 1, 1, 1}), {2}, {1, 0.0, 0, 2});
  // The sample at 0.2 does not reach 0.5 and gets the missing child, so one split gives three
  // bins. The threshold of 2.5 comes from the other four values.
  ASSERT_EQ(router.numLeaves(), 3u);
  EXPECT_EQ(router.nodes[0].threshold, 2.5);
  EXPECT_EQ(router.inSampleDiscretizations()[2], (Rows{4}));
  EXPECT_EQ(router.routeToBin({0.3f, 0}), 2u);
  EXPECT_EQ(router.routeToBin({kNaN, 0}), 2u);
  EXPECT_EQ(router.routeToBin({2.5f, 0}), 0u);
  // Plus infinity reaches 0.5, so here it is present and goes right, whereas a plain numeric axis
  // treats it as missing.
  EXPECT_EQ(router.routeToBin({kInf, 0}), 1u);
}

// An infinite weight makes every candidate's score NaN; each one replaces the
// one before, so the last threshold is taken rather than none.
TEST(PairBestSplit, ANaNScoreReplacesTheBest) {
  // The split search is called directly on a node built by hand, so the router needs no training.
  const Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  const arma::Row<float> weights{kInf, 1, 1, 1};
  Pair::BuildNode node;
  node.samples = {0, 1, 2, 3};
  // The class sums must match the samples: the infinite weight and a 1 for class 0, and 1 + 1 for
  // class 1.
  node.classWeights = {{kInf, 2.0}};
  node.weight = kInf;
  node.impurity = router.impurity(node.classWeights);
  const Pair::Split split =
      router.bestSplit(node, onRowZero({0, 1, 2, 3}), labels({0, 0, 1, 1}), {2}, weights, 1, 1.0);
  EXPECT_TRUE(split.found);
  // The candidates are 0.5, 1.5 and 2.5. Comparisons with NaN are false, so a plain test for a
  // better score would have found no split.
  EXPECT_EQ(split.threshold, 2.5);
  EXPECT_EQ(split.leftSamples, (Rows{0, 1, 2}));
}

TEST(PairRouting, RejectsMalformedQueries) {
  Pair router(LearningCriterion::Gini, numeric(0), numeric(1));
  train(router, onRowZero({0, 1}), labels({0, 1}), {2});
  // The router reads two rows but gets one value; it must refuse instead of reading past the end.
  expectThrows<std::invalid_argument>([&] { router.routeToBin({0.0f}); },
                                      "pair router values do not match routing features");
  expectThrows<std::runtime_error>([&] { router.routingPosition(9); }, "pair CART routing feature not found");
  arma::Row<unsigned long> bins;
  // The router reads row 1 and the matrix has only row 0. The message is Armadillo's own and
  // depends on its bounds checks being compiled in.
  expectThrows<std::out_of_range>([&] { router.transform(arma::Mat<float>(1, 2, arma::fill::zeros), bins); },
                                  "Mat::operator(): index out of bounds");
}

TEST(PairRouting, TransformRoutesEveryColumn) {
  // Axis 0 reads row 2 and axis 1 reads row 0, so the order of the axes differs from the order of
  // the rows. Row 1 is read by neither, and its 9s turn into zeros in the query without effect.
  Pair router(LearningCriterion::Gini, numeric(2), numeric(0));
  train(router, arma::Mat<float>{{0, 0, 0, 0}, {9, 9, 9, 9}, {0, 1, 2, 3}}, labels({0, 0, 1, 1}), {2},
        {1, 0.0, 0, 2});
  arma::Row<unsigned long> bins;
  router.transform(arma::Mat<float>{{0, 0, 0}, {0, 0, 0}, {3, kNaN, 1}}, bins);
  // The threshold is 1.5, so 3 goes right and 1 left. No value was missing in training and both
  // sides have two rows, so the tie sends NaN left.
  EXPECT_EQ(arma::conv_to<std::vector<unsigned long>>::from(bins), (std::vector<unsigned long>{1, 0, 0}));
}

}  // namespace
