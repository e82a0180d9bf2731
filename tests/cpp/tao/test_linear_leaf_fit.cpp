#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "support/hand_built_trees.hpp"
#include "support/message_of.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/linear_leaf_fit.hpp"
#include "tao/regression_tao_adapter.hpp"

namespace {

using Samples = std::vector<unsigned long long>;

// Uniform rows of X on [0, 1) with a few missing values in row 3, and targets
// `target` of each sample's values.
struct Rows {
  arma::Mat<float> X;
  arma::Mat<float> y;
  arma::Row<float> w;
  Samples all;
};

template <typename Target>
Rows makeRows(arma::uword n, Target target, unsigned seed = 5) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Rows rows{arma::Mat<float>(4, n), arma::Mat<float>(1, n), arma::Row<float>(n), Samples(n)};
  std::iota(rows.all.begin(), rows.all.end(), 0ULL);
  for (arma::uword i = 0; i < n; ++i) {
    for (arma::uword j = 0; j < 4; ++j) rows.X(j, i) = uniform(rng);
    if (i % 9 == 0) rows.X(3, i) = std::numeric_limits<float>::quiet_NaN();
    rows.y(0, i) = static_cast<float>(target(rows.X.colptr(i)));
    rows.w(i) = 0.5f + uniform(rng);
  }
  return rows;
}

std::vector<double> meanOf(const Rows& rows, const Samples& samples) {
  double sum = 0.0;
  double weight = 0.0;
  for (const unsigned long long s : samples) {
    sum += static_cast<double>(rows.w(s)) * rows.y(0, s);
    weight += rows.w(s);
  }
  return {sum / weight};
}

LinearLeaf fit(const Rows& rows, const Samples& samples, double price, const LinearLeaf* current = nullptr) {
  return tao::fitLinearLeaf(rows.X, rows.y, rows.w, samples, meanOf(rows, samples), price, current);
}

double plane(const float* x) { return 1.0 + 2.0 * x[0] - 3.0 * x[2]; }

// Priced, the plane's own columns; unpenalised, every column, the others
// with negligible weights: either way the rows' targets.
TEST(LinearLeafFit, RowsOnAPlaneGiveThePlane) {
  const Rows rows = makeRows(200, plane);
  const LinearLeaf model = fit(rows, rows.all, 1e-3);
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0].columns, (std::vector<unsigned long long>{0, 2}));
  EXPECT_NEAR(model[0].weights[0], 2.0, 1e-4);
  EXPECT_NEAR(model[0].weights[1], -3.0, 1e-4);
  EXPECT_NEAR(model[0].intercept, 1.0, 1e-4);
  const LinearLeaf unpenalised = fit(rows, rows.all, 0.0);
  for (const unsigned long long s : rows.all) {
    EXPECT_NEAR(model[0].valueAt(rows.X.colptr(s)), rows.y(0, s), 1e-4);
    EXPECT_NEAR(unpenalised.at(0).valueAt(rows.X.colptr(s)), rows.y(0, s), 1e-5);
  }
}

// A weight is kept when it lowers the training error by more than its price.
TEST(LinearLeafFit, ThePriceOfAWeightPrunesTheWeakOnes) {
  const Rows rows = makeRows(200, [](const float* x) { return 1.0 + 2.0 * x[0] + 0.02 * x[1]; });
  const LinearLeaf cheap = fit(rows, rows.all, 1e-3);
  EXPECT_EQ(cheap.at(0).columns, (std::vector<unsigned long long>{0, 1}));
  const LinearLeaf dear = fit(rows, rows.all, 0.5);
  EXPECT_EQ(dear.at(0).columns, (std::vector<unsigned long long>{0}));
  EXPECT_NEAR(dear.at(0).weights[0], 2.0, 0.05);  // shrunk by the strength at which x1 would enter
  EXPECT_TRUE(fit(rows, rows.all, 1e6).empty());  // no weight pays for itself: the constant
}

// A model with its intercept needs more rows than weights: the leaf falls
// back to fewer weights, or to the constant.
TEST(LinearLeafFit, ALeafHoldsFewerWeightsThanRows) {
  Rows rows = makeRows(40, [](const float* x) { return x[0] + x[1] + x[2] + (std::isnan(x[3]) ? 0.0 : x[3]); });
  const LinearLeaf three = fit(rows, {0, 1, 2}, 0.0);
  ASSERT_FALSE(three.empty());
  EXPECT_LE(termCount(three), 2u);
  EXPECT_TRUE(fit(rows, {5}, 0.0).empty());
  EXPECT_TRUE(fit(rows, {}, 0.0).empty());
  rows.w.zeros();
  EXPECT_TRUE(fit(rows, rows.all, 0.0).empty());
  rows.w(7) = 1.0f;  // one row of positive weight among many
  EXPECT_TRUE(fit(rows, rows.all, 0.0).empty());
}

// The leaf's current model is kept when it does strictly better on the rows
// than anything their path offers: here the unshrunk plane, against lasso
// points whose weights all shrink a little. A worse model is replaced.
TEST(LinearLeafFit, TheCurrentModelStaysWhenItDoesBetter) {
  const Rows rows = makeRows(200, [](const float* x) { return 1.0 + 2.0 * x[0]; });
  LinearTerms exact;
  exact.columns = {0};
  exact.weights = {2.0};
  exact.means = {0.5};
  exact.spreads = {0.3};
  exact.intercept = 1.0;
  const LinearLeaf current{exact};
  EXPECT_EQ(fit(rows, rows.all, 1.0, &current), current);

  LinearLeaf wrong = current;
  wrong[0].weights = {1.5};
  const LinearLeaf refitted = fit(rows, rows.all, 1.0, &wrong);
  ASSERT_EQ(refitted.at(0).columns, (std::vector<unsigned long long>{0}));
  EXPECT_NEAR(refitted[0].weights[0], 2.0, 1e-4);
}

// A leaf's path from the largest strength, which keeps every weight at zero,
// down to the unpenalised fit, with the training error of each point.
TEST(LinearLeafFit, ThePathRunsFromTheConstantToTheUnpenalisedFit) {
  const Rows rows = makeRows(200, [](const float* x) { return plane(x) + 0.1 * std::sin(40.0 * x[1]); });
  std::vector<double> shares(rows.all.size());
  const double total = arma::accu(arma::conv_to<arma::Row<double>>::from(rows.w));
  for (std::size_t i = 0; i < shares.size(); ++i) shares[i] = rows.w(i) / total;
  tao::LeafDesign design(rows.X, rows.all, shares);
  const double mean = meanOf(rows, rows.all)[0];
  const std::vector<tao::LinearPathPoint> path = tao::linearLeafPath(design, rows.y, 0, mean, total);
  ASSERT_GE(path.size(), 2u);
  EXPECT_TRUE(path.front().terms.columns.empty());
  EXPECT_EQ(path.front().terms.intercept, mean);
  EXPECT_EQ(path.back().strength, 0.0);
  EXPECT_EQ(path.back().terms.columns.size(), 4u);
  for (const tao::LinearPathPoint& point : path) {
    double error = 0.0;
    for (const unsigned long long s : rows.all) {
      const double d = rows.y(0, s) - point.terms.valueAt(rows.X.colptr(s));
      error += rows.w(s) * d * d;
    }
    EXPECT_NEAR(point.error, error, 1e-9 * (1.0 + error)) << "strength " << point.strength;
  }
}

// The leaf step of a stump: each leaf gets the model of its own rows, and the
// rewards of a sample are its errors under the leaves' models.
TEST(LinearLeafStep, LeavesFitTheirRowsAndEarnTheirRewards) {
  const Rows rows = makeRows(300, [](const float* x) { return x[0] > 0.5 ? plane(x) : 4.0 * x[1]; });
  RegressionLumardTree tree;
  testing_trees::makeStump(tree);
  tree.nOutputs = 1;
  tree.leafValues.assign(3, {0.0});
  tree.nodeMoments.assign(3, {{0.0f, 0.0f}});
  tree.nodeNumSamples.assign(3, 0);
  tree.fitted = true;
  tao::RegressionTaoAdapter adapter(tree, rows.X, rows.y, rows.w);
  tao::RunOptions options;
  options.leafModel = tao::LeafModel::Linear;
  options.lambda = 1e-3;
  adapter.chooseLeafModel(options);
  Samples left;
  Samples right;
  for (const unsigned long long s : rows.all) (rows.X(0, s) > 0.5 ? right : left).push_back(s);
  adapter.recomputeLeafStats({rows.all, left, right});
  ASSERT_NE(tree.linearLeaf(1), nullptr);
  ASSERT_NE(tree.linearLeaf(2), nullptr);
  EXPECT_EQ(tree.linearLeaf(1)->at(0).columns, (std::vector<unsigned long long>{1}));
  EXPECT_EQ(tree.linearLeaf(2)->at(0).columns, (std::vector<unsigned long long>{0, 2}));
  EXPECT_NEAR(tree.leafValues[1][0], meanOf(rows, left)[0], 1e-12);  // the value stays the mean

  std::vector<double> rewards(2);
  const unsigned long long s = right.front();
  adapter.childRewards({1, 2}, s, rewards);
  const double byLeft = tree.linearLeaf(1)->at(0).valueAt(rows.X.colptr(s)) - rows.y(0, s);
  EXPECT_DOUBLE_EQ(rewards[0], -byLeft * byLeft);
  EXPECT_NEAR(rewards[1], 0.0, 1e-8);

  options.leafModel = tao::LeafModel::Constant;  // constants again: the models go
  adapter.chooseLeafModel(options);
  adapter.recomputeLeafStats({rows.all, left, right});
  EXPECT_EQ(tree.linearLeaf(1), nullptr);
  EXPECT_EQ(tree.linearLeaf(2), nullptr);
}

TEST(LinearLeafStep, LinearLeavesNeedSquaredErrorAndARegressionTree) {
  tao::RunOptions options;
  options.leafModel = tao::LeafModel::Linear;
  const arma::Mat<float> X(1, 2, arma::fill::zeros);
  const arma::Row<float> w(2, arma::fill::ones);
  RegressionLumardTree absolute;
  testing_trees::makeStump(absolute);
  absolute.criterion_ = LearningCriterion::AbsoluteError;
  absolute.leafValues.assign(3, {0.0});
  const arma::Mat<float> y(1, 2, arma::fill::zeros);
  tao::RegressionTaoAdapter regression(absolute, X, y, w);
  EXPECT_EQ(messageOf([&] { regression.chooseLeafModel(options); }), "tao::optimize: linear leaves need squared error");
  ClassificationLumardTree classification;
  testing_trees::makeClassificationFan(classification, {{{1, 0}}, {{0, 1}}}, {2});
  const arma::Mat<unsigned long> labels(1, 2, arma::fill::zeros);
  tao::ClassificationTaoAdapter classifier(classification, X, labels, w);
  EXPECT_EQ(messageOf([&] { classifier.chooseLeafModel(options); }),
            "tao::optimize: linear leaves need a regression tree");
}

}  // namespace
