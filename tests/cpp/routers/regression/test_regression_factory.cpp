/*
 * Checks which router the factory builds for each pairing of criterion and input kind, and that
 * such a router can be trained. Each table row goes through both overloads, one taking the kind
 * and one taking a feature description, and madeOf reduces the outcome to an enum value that can
 * be compared. The last test trains through the base interface and reads the thresholds back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "routers/regression/absolute_error_splitter.hpp"
#include "routers/regression/categorical_regression_discretizer.hpp"
#include "routers/regression/regression_factory.hpp"
#include "routers/regression/squared_error_splitter.hpp"
#include "routers/regression/univariate_regression_discretizer.hpp"

namespace {

enum class Made { Refused, SquaredUnivariate, AbsoluteUnivariate, Categorical };

struct FactoryCase {
  int criterion;
  int kind;
  Made byKind;
  Made byInfo;
  std::string message;  // of the kind overload when it refuses
};

// The message is written when the factory throws std::invalid_argument and is otherwise left
// alone, so successful rows expect an empty string. Exceptions of other types pass through and
// fail the test.
Made madeOf(const std::function<std::unique_ptr<RegressionDiscretizer>()>& make, std::string& message) {
  std::unique_ptr<RegressionDiscretizer> router;
  try {
    router = make();
  } catch (const std::invalid_argument& e) {
    message = e.what();
    return Made::Refused;
  }
  EXPECT_FALSE(router->isTrained());
  EXPECT_EQ(router->numLeaves(), 0u);
  if (dynamic_cast<UnivariateRegressionDiscretizer<SquaredErrorSplitter>*>(router.get())) {
    return Made::SquaredUnivariate;
  }
  if (dynamic_cast<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>*>(router.get())) {
    return Made::AbsoluteUnivariate;
  }
  // A router of none of the expected types also counts as Refused, but leaves the message empty.
  return dynamic_cast<CategoricalRegressionDiscretizer*>(router.get()) ? Made::Categorical : Made::Refused;
}

class RegressionFactory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(RegressionFactory, MakesTheRouterOfTheCriterionAndKind) {
  const FactoryCase& c = GetParam();
  // Casting plain integers lets the table include values such as kind 2, which the factory rejects
  // as unsupported.
  const auto criterion = static_cast<LearningCriterion>(c.criterion);
  const auto kind = static_cast<DiscretizerInputKind>(c.kind);
  std::string kindMessage;
  std::string infoMessage;
  EXPECT_EQ(madeOf([&] { return makeRegressionDiscretizer(criterion, kind); }, kindMessage), c.byKind);
  EXPECT_EQ(madeOf([&] { return makeRegressionDiscretizer(criterion, FeatureInfo{kind, {0}}); }, infoMessage),
            c.byInfo);
  EXPECT_EQ(kindMessage, c.message);
}

const std::string kNumeric = "makeRegressionDiscretizer: numeric input requires SquaredError or AbsoluteError";
const std::string kCategorical = "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError";
const std::string kKind = "makeRegressionDiscretizer: unsupported DiscretizerInputKind";

// A row lists criterion, kind, the result by kind, the result by feature description and the
// message. The overloads differ in the last row: kind 2 is refused when passed directly, but
// yields a numeric router inside a feature description.
INSTANTIATE_TEST_SUITE_P(
    Table, RegressionFactory,
    ::testing::Values(FactoryCase{2, 0, Made::SquaredUnivariate, Made::SquaredUnivariate, ""},
                      FactoryCase{4, 0, Made::AbsoluteUnivariate, Made::AbsoluteUnivariate, ""},
                      FactoryCase{1, 0, Made::Refused, Made::Refused, kNumeric},
                      FactoryCase{3, 0, Made::Refused, Made::Refused, kNumeric},
                      FactoryCase{2, 1, Made::Categorical, Made::Categorical, ""},
                      FactoryCase{1, 1, Made::Refused, Made::Refused, kCategorical},  // the kind is examined first
                      FactoryCase{3, 1, Made::Refused, Made::Refused, kCategorical},
                      FactoryCase{2, 2, Made::Refused, Made::SquaredUnivariate, kKind}));

TEST(RegressionFactory, TrainsOnTheFeaturesColumns) {
  const FeatureInfo feature{DiscretizerInputKind::Numeric, {1}};
  auto router = makeRegressionDiscretizer(LearningCriterion::SquaredError, feature);
  // The feature selects row 1. Row 0 is constant and offers no boundary, so training on the wrong
  // row could not give the expected threshold.
  const arma::Mat<float> X = {{9, 9, 9, 9}, {1, 2, 3, 4}};
  const arma::Mat<float> y = {{0, 0, 5, 5}};
  trainRegressionDiscretizer(*router, feature, X, y, 1, 0.0, 0, 0, arma::Row<float>());
  // The targets jump between the values 2 and 3, hence 2.5. The last leaf is unbounded above,
  // hence infinity.
  EXPECT_EQ(dynamic_cast<const UnivariateThresholds&>(*router).thresholds(),
            (std::vector<double>{2.5, std::numeric_limits<double>::infinity()}));
}

}  // namespace
