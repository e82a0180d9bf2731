/*
 * Checks which router the two makeClassificationDiscretizer overloads build for each criterion and
 * kind, and then that trainClassificationDiscretizer hands the chosen columns of X to that router.
 * The parameterized suite turns each result into a Made value and compares it, along with any
 * exception text, to a table row. The later tests train on one small shared data set and compare
 * the resulting bins, thresholds and error messages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "routers/categorical/categorical_classification_discretizer.hpp"
#include "routers/factory/classification_factory.hpp"
#include "routers/univariate/univariate_classification_discretizer.hpp"
#include "support/category_indicators.hpp"
#include "support/message_of.hpp"

namespace {

using Samples = std::vector<unsigned long long>;
using Bins = std::vector<Samples>;

enum class Made { GiniUnivariate, EntropyUnivariate, GiniCategorical, EntropyCategorical };

// What the factory handed out, or "no router" when it refused.
std::optional<Made> madeOf(const ClassificationDiscretizer* router) {
  // A pointer left null by a refusal and a router of an unexpected class both come back empty; the
  // message comparison in the test tells them apart, since only the refusal has thrown.
  if (router == nullptr) return std::nullopt;
  // The splitter is a template argument, so the two numeric routers are distinct classes and the
  // cast alone reveals the criterion.
  if (dynamic_cast<const UnivariateClassificationDiscretizer<GiniSplitter>*>(router)) return Made::GiniUnivariate;
  if (dynamic_cast<const UnivariateClassificationDiscretizer<EntropySplitter>*>(router)) {
    return Made::EntropyUnivariate;
  }
  const auto* categorical = dynamic_cast<const CategoricalClassificationDiscretizer*>(router);
  if (categorical == nullptr) return std::nullopt;
  // One class serves both criteria here, so the stored field decides, and any value other than
  // Gini is reported as entropy.
  return categorical->criterion == LearningCriterion::Gini ? Made::GiniCategorical : Made::EntropyCategorical;
}

// These texts are compared in full, so rewording an exception in the factory or the categorical
// router means changing them here too.
const std::string kNumeric = "makeClassificationDiscretizer: numeric input requires Entropy or Gini";
const std::string kCategorical = "CategoricalClassificationDiscretizer requires Gini or Entropy";
const std::string kUnsupportedKind = "makeClassificationDiscretizer: unsupported DiscretizerInputKind";

struct FactoryCase {
  std::string name;
  // Criterion and kind are plain integers so that the table can also hold values such as kind 2 or
  // -1, which the test casts to the enums.
  int criterion;
  int kind;
  std::optional<Made> byKind;  // the kind overload's router, or none with `kindMessage`
  std::string kindMessage;
  std::optional<Made> byInfo;  // the FeatureInfo overload's router, or none with `infoMessage`
  std::string infoMessage;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

class Factory : public ::testing::TestWithParam<FactoryCase> {};

// Both overloads hand out a new, untrained router of the expected class or
// refuse with the expected message.
TEST_P(Factory, MakesTheRouterOfTheCriterionAndKind) {
  const FactoryCase& c = GetParam();
  const auto criterion = static_cast<LearningCriterion>(c.criterion);
  FeatureInfo info;
  info.kind = static_cast<DiscretizerInputKind>(c.kind);
  info.columns = {0};

  // Declared outside the lambda so that it outlives the call and stays null when the factory
  // throws before the assignment.
  std::unique_ptr<ClassificationDiscretizer> byKind;
  const std::string kindMessage = messageOf([&] {
    byKind = makeClassificationDiscretizer(criterion, static_cast<DiscretizerInputKind>(c.kind));
  });
  std::unique_ptr<ClassificationDiscretizer> byInfo;
  const std::string infoMessage = messageOf([&] { byInfo = makeClassificationDiscretizer(criterion, info); });

  EXPECT_EQ(madeOf(byKind.get()), c.byKind);
  EXPECT_EQ(madeOf(byInfo.get()), c.byInfo);
  EXPECT_EQ(kindMessage, c.byKind ? "no exception" : c.kindMessage);
  EXPECT_EQ(infoMessage, c.byInfo ? "no exception" : c.infoMessage);
  // A refused overload leaves null, which is skipped; a router that was made must report no leaves
  // and throw when asked for its outputs.
  for (const ClassificationDiscretizer* router : {byKind.get(), byInfo.get()}) {
    if (router == nullptr) continue;
    EXPECT_FALSE(router->isTrained());
    EXPECT_EQ(router->numLeaves(), 0u);
    EXPECT_EQ(messageOf([&] { router->leafNumSamples(); }),
              "Cannot use discretizer outputs without first training it");
  }
}

// These must stay equal to the numeric values of the enumerators they are cast to, or the table
// would ask for a different router than its case names say.
constexpr int kEntropy = 0, kGini = 1, kSquaredError = 2, kUnused = 3, kAbsoluteError = 4;
constexpr int kNumericKind = 0, kCategoricalKind = 1;

INSTANTIATE_TEST_SUITE_P(
    ClassificationFactory, Factory,
    ::testing::Values(
        FactoryCase{"GiniNumeric", kGini, kNumericKind, Made::GiniUnivariate, "", Made::GiniUnivariate, ""},
        FactoryCase{"EntropyNumeric", kEntropy, kNumericKind, Made::EntropyUnivariate, "", Made::EntropyUnivariate,
                    ""},
        FactoryCase{"SquaredErrorNumeric", kSquaredError, kNumericKind, {}, kNumeric, {}, kNumeric},
        FactoryCase{"AbsoluteErrorNumeric", kAbsoluteError, kNumericKind, {}, kNumeric, {}, kNumeric},
        FactoryCase{"UnusedCriterionNumeric", kUnused, kNumericKind, {}, kNumeric, {}, kNumeric},
        FactoryCase{"GiniCategorical", kGini, kCategoricalKind, Made::GiniCategorical, "", Made::GiniCategorical,
                    ""},
        FactoryCase{"EntropyCategorical", kEntropy, kCategoricalKind, Made::EntropyCategorical, "",
                    Made::EntropyCategorical, ""},
        // The kind is examined first: the categorical router refuses the criterion itself.
        FactoryCase{"SquaredErrorCategorical", kSquaredError, kCategoricalKind, {}, kCategorical, {}, kCategorical},
        FactoryCase{"UnusedCriterionCategorical", kUnused, kCategoricalKind, {}, kCategorical, {}, kCategorical},
        // An unknown kind: refused by the kind overload, read as numeric through FeatureInfo.
        FactoryCase{"GiniKindTwo", kGini, 2, {}, kUnsupportedKind, Made::GiniUnivariate, ""},
        FactoryCase{"EntropyKindTwo", kEntropy, 2, {}, kUnsupportedKind, Made::EntropyUnivariate, ""},
        FactoryCase{"SquaredErrorKindTwo", kSquaredError, 2, {}, kUnsupportedKind, {}, kNumeric},
        FactoryCase{"GiniNegativeKind", kGini, -1, {}, kUnsupportedKind, Made::GiniUnivariate, ""}),
    [](const auto& info) { return info.param.name; });

// Two categories in rows 1 and 2 of X; row 0 is a numeric feature.
struct Data {
  arma::Mat<float> X;
  // Samples are columns: one row of labels means one output, matching the single entry in
  // nClassesPerOutput.
  arma::Mat<unsigned long> y = {{0, 1, 1, 0}};
  std::vector<unsigned long> nClassesPerOutput = {2};

  Data() {
    // join_cols stacks the numeric row on top of the two indicator rows, giving 3 rows by 4
    // samples. The last sample is given -1 instead of a category.
    X = arma::join_cols(arma::Mat<float>{{4, 3, 2, 1}}, categoryIndicators(2, {0, 1, 1, -1}));
  }

  // The router and the feature are separate arguments, which lets a test pair a router with a
  // feature of the other kind.
  void train(ClassificationDiscretizer& router, const FeatureInfo& info) const {
    trainClassificationDiscretizer(router, info, X, y, nClassesPerOutput, 1, 0.0, 0, 0, arma::Row<float>());
  }
};

TEST(ClassificationFactory, TrainsOnTheColumnsOfTheFeatureAndLeavesThemAlone) {
  const Data data;
  // The columns are deliberately out of order: bin 0 then belongs to row 2 and holds samples 1 and
  // 2, which shows that the order given is kept and not sorted.
  FeatureInfo categorical{DiscretizerInputKind::Categorical, {2, 1}};
  auto router = makeClassificationDiscretizer(LearningCriterion::Gini, categorical);
  data.train(*router, categorical);
  const auto& trained = dynamic_cast<const CategoricalClassificationDiscretizer&>(*router);
  EXPECT_EQ(trained.featureIndices, (Samples{2, 1}));
  EXPECT_EQ(router->inSampleDiscretizations(), (Bins{{1, 2}, {0, 3}, {}}));
  EXPECT_EQ(arma::conv_to<Samples>::from(categorical.columns), (Samples{2, 1}));

  // Only row 0 matters to the numeric router. Sorted by value the samples are 3, 2, 1, 0 with
  // labels 0, 1, 1, 0, so cuts where the label changes give {3}, {2, 1}, {0}, and the last bin
  // stays empty.
  FeatureInfo numeric{DiscretizerInputKind::Numeric, {0, 2}};
  auto univariate = makeClassificationDiscretizer(LearningCriterion::Entropy, numeric);
  data.train(*univariate, numeric);
  EXPECT_EQ(dynamic_cast<const UnivariateThresholds&>(*univariate).thresholds().size(), univariate->numLeaves());
  EXPECT_EQ(univariate->inSampleDiscretizations(), (Bins{{3}, {2, 1}, {0}, {}}));
}

TEST(ClassificationFactory, TrainingDoesNotMatchTheRouterToTheFeatureKind) {
  const Data data;
  // A numeric router given a categorical feature reads its first row.
  FeatureInfo categorical{DiscretizerInputKind::Categorical, {1, 2}};
  auto univariate = makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
  data.train(*univariate, categorical);
  // An indicator row holds just 0 and 1, so the cut falls halfway at 0.5; row 0 has no value below
  // 1 and could not give it.
  EXPECT_EQ(dynamic_cast<const UnivariateThresholds&>(*univariate).thresholds().front(), 0.5);
}

TEST(ClassificationFactory, TrainingPassesTheRoutersFailuresOn) {
  const Data data;
  auto categorical = makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Categorical);
  // X has rows 0 to 2, so 3 is the first index out of range. Each router words this failure
  // differently, and the text must arrive unchanged.
  EXPECT_EQ(messageOf([&] { data.train(*categorical, FeatureInfo{DiscretizerInputKind::Categorical, {3}}); }),
            "feature index out of range for X");
  auto univariate = makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
  EXPECT_EQ(messageOf([&] { data.train(*univariate, FeatureInfo{DiscretizerInputKind::Numeric, {3}}); }),
            "features(0) must be < X.n_rows");
}

}  // namespace
