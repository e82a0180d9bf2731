#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "routers/pair/pair_classification_discretizer.hpp"
#include "support/hand_built_trees.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/node_optimization.hpp"
#include "tao/node_samples.hpp"
#include "tao/tao_objective.hpp"

namespace {

using testing_trees::ClassWeights;

// Eight samples; row 1 (and its copy, row 2) separates the classes at 4.5,
// row 0 does not. The root of a two-leaf fan (leaf 1 predicts class 0, leaf 2
// class 1) starts out routing on row 0, sending every sample to leaf 2.
class NodeOptimization : public ::testing::Test {
 protected:
  NodeOptimization() {
    testing_trees::makeClassificationFan(tree, {{{5, 1}}, {{1, 5}}}, {2});
    tree.nodes[0].stateWord = 7;
  }

  bool optimize(double lambda = 0.0, double pairScale = 1.1) {
    adapter = std::make_unique<tao::ClassificationTaoAdapter>(tree, X, y, w);
    const auto lists = tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
    return tao::optimizeNodeInPlace(*adapter, lists, 0, lambda, pairScale);
  }

  bool optimizeObliquely(double lambda = 0.0, double pairScale = 1.1) {
    adapter = std::make_unique<tao::ClassificationTaoAdapter>(tree, X, y, w);
    const auto lists = tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
    tao::RunOptions options;
    options.lambda = lambda;
    options.pairScale = pairScale;
    options.oblique = true;
    tao::WorkerPool callerOnly(1);
    return tao::optimizeNodeInPlace(*adapter, lists, {}, 0, options, callerOnly);
  }

  // Classes that x0 + x1 > 9.5 separates and no single row does.
  void labelTheDiagonal() { y = {{0, 0, 1, 0, 1, 0, 1, 1}}; }

  const ObliqueClassificationDiscretizer* obliqueRouter() {
    return dynamic_cast<const ObliqueClassificationDiscretizer*>(root().innerDiscretizer.get());
  }

  static PairCandidate pair(unsigned long long first, unsigned long long second) {
    return {first, second, {DiscretizerInputKind::Numeric, {first}}, {DiscretizerInputKind::Numeric, {second}}};
  }

  ShapeFunctionNode& root() { return tree.nodes[0]; }

  ClassificationLumardTree tree;
  arma::Mat<float> X = {{5, 3, 8, 1, 7, 2, 6, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}};
  arma::Mat<unsigned long> y = {{0, 0, 0, 0, 1, 1, 1, 1}};
  arma::Row<float> w = arma::Row<float>(8, arma::fill::ones);
  std::unique_ptr<tao::ClassificationTaoAdapter> adapter;
};

TEST_F(NodeOptimization, InstallsTheBestUnivariateRouterLowerFeatureFirst) {
  ASSERT_TRUE(optimize());
  const ShapeFunctionNode& node = root();
  EXPECT_EQ(node.isLeaf, 0);
  EXPECT_EQ(node.stateWord, 7u);
  EXPECT_EQ(node.primaryFeature, 1u);  // rows 1 and 2 tie
  EXPECT_EQ(node.features, std::vector<unsigned long long>{1});
  EXPECT_EQ(node.routingFeatures, std::vector<unsigned long long>{1});
  EXPECT_EQ(node.binToPartition, (std::vector<unsigned long>{0, 1, 0}));  // the empty missing bin goes to 0
  EXPECT_EQ(node.numPartitions, 2u);
  EXPECT_EQ(node.binNumSamples, (std::vector<unsigned long long>{4, 4, 0}));
  EXPECT_EQ(node.binClassWeights, (std::vector<ClassWeights>{{{4, 0}}, {{0, 4}}, {{0, 0}}}));
}

TEST_F(NodeOptimization, EqualPairsGoToTheLexicographicallySmallerOne) {
  root().pairCandidates = {pair(1, 2), pair(0, 1)};
  // unpenalised pairs beat penalised univariate routers of equal reward
  ASSERT_TRUE(optimize(0.01, 0.0));
  EXPECT_EQ(root().features, (std::vector<unsigned long long>{0, 1}));
  EXPECT_EQ(root().routingFeatures, (std::vector<unsigned long long>{0, 1}));
  EXPECT_EQ(root().primaryFeature, 0u);
  EXPECT_NE(dynamic_cast<PairClassificationDiscretizer*>(root().innerDiscretizer.get()), nullptr);
}

TEST_F(NodeOptimization, UnivariateWinsAnEqualPair) {
  root().pairCandidates = {pair(0, 1)};
  ASSERT_TRUE(optimize(0.0));
  EXPECT_EQ(root().features, std::vector<unsigned long long>{1});
}

TEST_F(NodeOptimization, ACandidateTyingTheCurrentRouterNeverReplacesIt) {
  testing_trees::splitOn(tree, 0, 1, {4.5}, {1, 2});
  const auto router = root().innerDiscretizer;
  EXPECT_FALSE(optimize());
  EXPECT_EQ(root().innerDiscretizer, router);
}

TEST_F(NodeOptimization, TheDummyWinsEveryTie) {
  y.zeros();  // every sample is best served by leaf 1, child 0
  ASSERT_TRUE(optimize());
  EXPECT_EQ(root().features, std::vector<unsigned long long>{});
  EXPECT_EQ(root().routingFeatures, std::vector<unsigned long long>{0});
  EXPECT_EQ(root().binToPartition, (std::vector<unsigned long>{0, 0}));
  EXPECT_EQ(root().stateWord, 0u);
  EXPECT_EQ(root().primaryFeature, 0u);
  EXPECT_EQ(root().numPartitions, 2u);
}

// A fresh dummy ties with a dummy the node already has; it replaces it only
// when it sends everything to another child.
TEST_F(NodeOptimization, ADummyReplacesADummyOnlyForAnotherChild) {
  y.zeros();  // child 0 serves every sample
  ASSERT_TRUE(optimize());
  const auto first = root().innerDiscretizer;
  EXPECT_FALSE(optimize());
  EXPECT_EQ(root().innerDiscretizer, first);

  root().binToPartition = {1, 1};
  ASSERT_TRUE(optimize());
  EXPECT_NE(root().innerDiscretizer, first);
  EXPECT_EQ(root().binToPartition, (std::vector<unsigned long>{0, 0}));
}

TEST_F(NodeOptimization, DummyWorksWhenRowZeroHoldsNoFiniteValue) {
  y.zeros();
  X.row(0).fill(std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(optimize());
  ASSERT_TRUE(root().innerDiscretizer->isTrained());
  std::vector<float> buffer;
  for (const float value : {std::nanf(""), 3.0f, -1e30f, std::numeric_limits<float>::infinity()}) {
    X(0, 0) = value;
    EXPECT_EQ(root().routeSample(X, 0, buffer), 0u);
  }
  EXPECT_EQ(root().binNumSamples, (std::vector<unsigned long long>{0, 8}));
}

TEST_F(NodeOptimization, NanScoresNeverInstallAMissingCandidate) {
  const auto router = root().innerDiscretizer;
  EXPECT_FALSE(optimize(std::nan("")));
  EXPECT_EQ(root().innerDiscretizer, router);
  EXPECT_EQ(root().features, std::vector<unsigned long long>{0});
}

TEST_F(NodeOptimization, NodesWithoutAChoiceAreLeftAlone) {
  adapter = std::make_unique<tao::ClassificationTaoAdapter>(tree, X, y, w);
  auto lists = tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X);
  EXPECT_FALSE(tao::optimizeNodeInPlace(*adapter, lists, 1, 0.0, 1.1));  // a leaf
  lists[0].clear();
  EXPECT_FALSE(tao::optimizeNodeInPlace(*adapter, lists, 0, 0.0, 1.1));  // no samples

  ClassificationLumardTree sameLeaves;  // every child predicts the same: no care sample
  testing_trees::makeClassificationFan(sameLeaves, {{{5, 1}}, {{5, 1}}}, {2});
  tao::ClassificationTaoAdapter same(sameLeaves, X, y, w);
  EXPECT_FALSE(tao::optimizeNodeInPlace(same, tao::computeNodeSamples(sameLeaves.nodes, sameLeaves.childIndices, 0, X),
                                        0, 0.0, 1.1));

  ClassificationLumardTree oneChild;
  testing_trees::makeClassificationFan(oneChild, {{{5, 1}}}, {2});
  tao::ClassificationTaoAdapter single(oneChild, X, y, w);
  EXPECT_FALSE(tao::optimizeNodeInPlace(single, tao::computeNodeSamples(oneChild.nodes, oneChild.childIndices, 0, X),
                                        0, 0.0, 1.1));
  EXPECT_EQ(oneChild.nodes[0].features, std::vector<unsigned long long>{0});
}

// The root sends the first eight samples (row 2 = 0) to node 1 and twelve
// others to a leaf. Node 1 starts out on row 0, where half of its samples go
// to the wrong leaf; row 1 serves all eight. Its care set is its eight
// samples, so the dummy scores 4/8 = 0.5 and the router on row 1 scores
// 1 - lambda * count / 8, count being 8 under the node scope and 20 under the
// tree scope: it wins below lambda 0.5 and 0.2 respectively.
struct ScopeCase {
  tao::PenaltyScope scope;
  double lambda;
  bool splitKept;
};

class PenaltyScopes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(PenaltyScopes, PriceASplitByItsNodeOrTheRoot) {
  ClassificationLumardTree tree;
  testing_trees::makeClassificationFan(tree, {{{0, 0}}, {{12, 0}}}, {2}, 2);
  const unsigned long low = tree.appendLeaf();
  const unsigned long high = tree.appendLeaf();
  tree.nodeClassWeights.push_back({{4, 0}});
  tree.nodeClassWeights.push_back({{0, 4}});
  testing_trees::splitOn(tree, 1, 0, {4.5}, {low, high});
  arma::Mat<float> X(3, 20, arma::fill::zeros);
  X.submat(0, 0, 1, 7) = arma::Mat<float>{{5, 3, 8, 1, 7, 2, 6, 4}, {1, 2, 3, 4, 5, 6, 7, 8}};
  X.submat(2, 8, 2, 19).fill(1);
  arma::Mat<unsigned long> y(1, 20, arma::fill::zeros);
  y.submat(0, 4, 0, 7).fill(1);
  const arma::Row<float> w(20, arma::fill::ones);
  tao::ClassificationTaoAdapter adapter(tree, X, y, w);

  const ScopeCase& c = GetParam();
  tao::RunOptions options;
  options.lambda = c.lambda;
  options.penaltyScope = c.scope;
  tao::WorkerPool callerOnly(1);
  ASSERT_TRUE(tao::optimizeNodeInPlace(adapter, tao::computeNodeSamples(tree.nodes, tree.childIndices, 0, X), {}, 1,
                                       options, callerOnly));
  EXPECT_EQ(tree.nodes[1].features, c.splitKept ? std::vector<unsigned long long>{1} : std::vector<unsigned long long>{});
}

INSTANTIATE_TEST_SUITE_P(LambdasAroundBothThresholds, PenaltyScopes,
                         ::testing::Values(ScopeCase{tao::PenaltyScope::Node, 0.45, true},
                                           ScopeCase{tao::PenaltyScope::Node, 0.55, false},
                                           ScopeCase{tao::PenaltyScope::Tree, 0.15, true},
                                           ScopeCase{tao::PenaltyScope::Tree, 0.25, false}));

TEST_F(NodeOptimization, AnObliqueRouterSeparatesWhatNoRowDoes) {
  labelTheDiagonal();
  ASSERT_TRUE(optimizeObliquely());
  const ObliqueClassificationDiscretizer* router = obliqueRouter();
  ASSERT_NE(router, nullptr);
  const ShapeFunctionNode& node = root();
  EXPECT_EQ(node.features, router->rows());
  EXPECT_EQ(node.routingFeatures, router->rows());
  EXPECT_EQ(node.primaryFeature, router->rows().front());
  EXPECT_EQ(node.numPartitions, 2u);
  EXPECT_EQ(node.binToPartition.size(), 3u);
  std::vector<float> buffer;
  for (arma::uword s = 0; s < X.n_cols; ++s) EXPECT_EQ(node.routeSample(X, s, buffer), y(0, s)) << "sample " << s;

  // without the switch the best the node gets is one threshold
  testing_trees::splitOn(tree, 0, 0, {0.5}, {1, 2});
  ASSERT_TRUE(optimize());
  EXPECT_EQ(obliqueRouter(), nullptr);
  EXPECT_EQ(root().features.size(), 1u);
}

// Rows 1 and 2 separate the classes on their own: an oblique router on one
// of them scores what the univariate router scores, on both of them no more.
TEST_F(NodeOptimization, UnivariateWinsAnEqualObliqueRouter) {
  for (const double lambda : {0.0, 0.01}) {
    ASSERT_TRUE(optimizeObliquely(lambda));
    EXPECT_EQ(obliqueRouter(), nullptr);
    EXPECT_EQ(root().features, std::vector<unsigned long long>{1});
    testing_trees::splitOn(tree, 0, 0, {0.5}, {1, 2});
  }
}

// A current oblique router on rows 1 and 2 separates the classes. Priced as
// a pair with a free pair scale it would keep the node; priced per row, a
// univariate router on row 1 beats it.
TEST_F(NodeOptimization, ACurrentObliqueRouterPaysPerRow) {
  auto router = std::make_shared<ObliqueClassificationDiscretizer>(std::vector<unsigned long long>{1, 2},
                                                                   std::vector<double>{1.0, 1.0}, -9.0,
                                                                   std::vector<double>{2.0, 2.0});
  arma::Col<unsigned long long> rows = {1, 2};
  router->Train(X, rows, y, {2}, 1, 0.0, 0, 0, w);
  ShapeFunctionNode& node = root();
  node.innerDiscretizer = router;
  node.features = node.routingFeatures = {1, 2};
  node.binToPartition = {0, 1, 0};
  ASSERT_TRUE(optimize(0.01, 0.0));
  EXPECT_EQ(root().features, std::vector<unsigned long long>{1});

  node.innerDiscretizer = router;  // with no penalty it ties the univariate router and stays
  node.features = node.routingFeatures = {1, 2};
  node.binToPartition = {0, 1, 0};
  EXPECT_FALSE(optimize(0.0, 0.0));
  EXPECT_EQ(root().innerDiscretizer, router);
}

TEST_F(NodeOptimization, NodesWithMoreThanTwoChildrenGetNoObliqueRouter) {
  tree = ClassificationLumardTree{};
  testing_trees::makeClassificationFan(tree, {{{5, 1, 0}}, {{1, 5, 0}}, {{0, 1, 5}}}, {3});
  labelTheDiagonal();
  y(0, 7) = 2;
  optimizeObliquely();
  EXPECT_EQ(obliqueRouter(), nullptr);
}

// A root over two leaves (class 0, class 1) and 3,000 samples whose classes
// follow a noisy hyperplane over five rows: every sample is in the root's
// care set, with an uneven weight.
class SampledObliquePaths : public ::testing::TestWithParam<unsigned> {
 protected:
  static constexpr arma::uword kSamples = 3000;

  SampledObliquePaths() : X(5, kSamples), y(1, kSamples), w(kSamples) {
    std::mt19937_64 rng(GetParam());
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform(0.3f, 2.0f);
    X.imbue([&] { return normal(rng); });
    for (arma::uword s = 0; s < kSamples; ++s) {
      const float margin = X(0, s) - 0.7f * X(1, s) + 0.4f * X(2, s) + 0.1f * X(4, s);
      y(0, s) = margin + 0.5f * normal(rng) > 0.2f ? 1 : 0;
      w(s) = uniform(rng);
    }
    testing_trees::makeClassificationFan(tree, {{{5, 1}}, {{1, 5}}}, {2});
  }

  tao::RunOptions options(double lambda, std::size_t sampleRows, unsigned jobs = 1) const {
    tao::RunOptions run;
    run.lambda = lambda;
    run.oblique = true;
    run.obliqueSampleRows = sampleRows;
    run.nJobs = jobs;
    return run;
  }

  // The root refined once from its starting router; returns its objective
  // before and after, both on the whole care set.
  std::pair<double, double> refineRoot(ClassificationLumardTree& refined, const tao::RunOptions& run) const {
    tao::ClassificationTaoAdapter adapter(refined, X, y, w);
    const auto lists = tao::computeNodeSamples(refined.nodes, refined.childIndices, 0, X);
    const double before = objective(adapter, lists, run.lambda);
    tao::WorkerPool workers(run.nJobs);
    tao::optimizeNodeInPlace(adapter, lists, nullptr, 0, run, workers);
    return {before, objective(adapter, lists, run.lambda)};
  }

  static double objective(tao::ClassificationTaoAdapter& adapter,
                          const std::vector<std::vector<unsigned long long>>& lists, double lambda) {
    const ShapeFunctionNode& root = adapter.nodes()[0];
    const tao::NodeCareSet care = adapter.buildCareSet(lists[0], adapter.childIndices()[0]);
    const tao::TaoObjective objective(care, adapter.X(), lambda, static_cast<double>(lists[0].size()));
    tao::WorkerPool callerOnly(1);
    return objective.scoreCurrent(NodeRoute(root, adapter.X()), static_cast<double>(root.features.size()),
                                  callerOnly);
  }

  static const ObliqueClassificationDiscretizer* obliqueOf(const ClassificationLumardTree& refined) {
    return dynamic_cast<const ObliqueClassificationDiscretizer*>(refined.nodes[0].innerDiscretizer.get());
  }

  static void expectSameRouters(const ClassificationLumardTree& a, const ClassificationLumardTree& b) {
    const ObliqueClassificationDiscretizer* first = obliqueOf(a);
    const ObliqueClassificationDiscretizer* second = obliqueOf(b);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->rows(), second->rows());
    EXPECT_EQ(first->weights(), second->weights());
    EXPECT_EQ(first->bias(), second->bias());
    EXPECT_EQ(first->spreads(), second->spreads());
    EXPECT_EQ(a.nodes[0].binToPartition, b.nodes[0].binToPartition);
  }

  arma::Mat<float> X;
  arma::Mat<unsigned long> y;
  arma::Row<float> w;
  ClassificationLumardTree tree;
};

// The path of a sample is scored on every care row, so whatever the sample
// the node ends no worse than it began, and here it finds the hyperplane.
TEST_P(SampledObliquePaths, NeverWorsenTheNode) {
  for (const double lambda : {0.0, 0.002}) {
    for (const std::size_t sampleRows : {std::size_t{2}, std::size_t{40}, std::size_t{400}}) {
      ClassificationLumardTree refined = tree;
      const auto [before, after] = refineRoot(refined, options(lambda, sampleRows));
      EXPECT_GE(after, before) << "lambda " << lambda << ", " << sampleRows << " rows";
      if (sampleRows == 400) EXPECT_NE(obliqueOf(refined), nullptr) << "lambda " << lambda;
    }
  }
}

TEST_P(SampledObliquePaths, OfEveryRowAreTheFullPath) {
  ClassificationLumardTree full = tree;
  refineRoot(full, options(0.001, tao::RunOptions{}.obliqueSampleRows));
  ClassificationLumardTree sampled = tree;
  refineRoot(sampled, options(0.001, kSamples));
  expectSameRouters(sampled, full);
}

TEST_P(SampledObliquePaths, AreTheSameOnEveryRunAndThreadCount) {
  ClassificationLumardTree first = tree;
  refineRoot(first, options(0.0, 500));
  for (const unsigned jobs : {1u, 2u}) {
    ClassificationLumardTree again = tree;
    refineRoot(again, options(0.0, 500, jobs));
    expectSameRouters(again, first);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampledObliquePaths, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
