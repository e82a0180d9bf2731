#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/lumard_tree.hpp"
#include "model/node_route.hpp"
#include "model/tree_walker.hpp"
#include "model/univariate_thresholds.hpp"
#include "routers/factory/classification_factory.hpp"
#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "routers/regression/regression_factory.hpp"
#include "support/message_of.hpp"
#include "support/threshold_router.hpp"
#include "tao/route_table.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The outcome of one routing call: its answer or the message it failed with.
template <typename Route>
std::string outcome(Route&& route) {
  std::string answer;
  const std::string message = messageOf([&] { answer = std::to_string(route()); });
  return message == "no exception" ? answer : "fails: " + message;
}

class RandomNodes : public ::testing::Test {
 protected:
  static constexpr arma::uword kRows = 3;
  static constexpr arma::uword kSamples = 40;

  // Values with ties, signed zeros and every kind of missing value; routers
  // trained on them put thresholds on some of the values routed later.
  arma::Mat<float> randomX() {
    const std::vector<float> special = {kNaN, kInf, -kInf, -0.0f, 0.0f};
    arma::Mat<float> X(kRows, kSamples);
    for (float& v : X) {
      const int k = pick(0, 12);
      v = k < 5 ? special[k] : static_cast<float>(pick(-4, 4)) * 0.75f;
    }
    return X;
  }

  // A trained router of a random kind, reading row `row` (and the next one,
  // for the routers that read two rows).
  std::shared_ptr<Router> randomRouter(const arma::Mat<float>& X, unsigned long long row,
                                       std::vector<unsigned long long>& routingFeatures) {
    arma::Mat<unsigned long> classes(1, X.n_cols);
    for (unsigned long& c : classes) c = pick(0, 1);
    arma::Col<unsigned long long> features = {row};
    const unsigned long maxLeaves = pick(1, 4);
    routingFeatures = {row};
    switch (pick(0, 5)) {
      case 0:
      case 1: {
        std::shared_ptr<ClassificationDiscretizer> router = makeClassificationDiscretizer(
            pick(0, 1) ? LearningCriterion::Gini : LearningCriterion::Entropy, DiscretizerInputKind::Numeric);
        router->Train(X, features, classes, {2}, 1, 0.0, 0, maxLeaves, {});
        return router;
      }
      case 2: {
        arma::Mat<float> targets(1, X.n_cols);
        for (float& t : targets) t = static_cast<float>(pick(0, 9));
        std::shared_ptr<RegressionDiscretizer> router =
            makeRegressionDiscretizer(LearningCriterion::SquaredError, DiscretizerInputKind::Numeric);
        router->Train(X, features, targets, 1, 0.0, 0, maxLeaves, {});
        return router;
      }
      case 3: {  // not a trained univariate router: asked through the node
        auto router = std::make_shared<ThresholdRouter>(std::vector<double>{-0.75, 0.0, 1.5});
        router->feature = row;
        return router;
      }
      case 4: {  // a hyperplane over two rows, read off X by the route; ties fall on the plane
        const std::vector<unsigned long long> rows = {row, (row + 1) % kRows};
        auto router = std::make_shared<ObliqueClassificationDiscretizer>(
            rows, std::vector<double>{0.5 * pick(1, 3), -0.75}, 0.75 * pick(-2, 2), std::vector<double>{1.0, 1.0});
        arma::Col<unsigned long long> trained(rows);
        router->Train(X, trained, classes, {2}, 1, 0.0, 0, 0, {});
        // now and then the node lists the rows in another order than the router reads them
        routingFeatures = pick(0, 9) == 0 ? std::vector<unsigned long long>{rows[1], rows[0]} : rows;
        return router;
      }
      default: {  // reads two rows
        arma::Mat<float> indicators = arma::conv_to<arma::Mat<float>>::from(X.rows(0, 1) > 0.0f);
        std::shared_ptr<ClassificationDiscretizer> router =
            makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Categorical);
        arma::Col<unsigned long long> rows = {0, 1};
        router->Train(indicators, rows, classes, {2}, 1, 0.0, 0, maxLeaves, {});
        routingFeatures = {0, 1};
        return router;
      }
    }
  }

  // X with the values of the node's first row set to the router's
  // thresholds, where it has any, from sample `first` on: a value on a
  // threshold belongs to the lower bin.
  static arma::Mat<float> withValuesOnThresholds(arma::Mat<float> X, const ShapeFunctionNode& node,
                                                 arma::uword first = 0) {
    const auto* univariate = dynamic_cast<const UnivariateThresholds*>(node.innerDiscretizer.get());
    if (univariate == nullptr || node.routingFeatures[0] >= X.n_rows) return X;
    arma::uword s = first;
    for (const double threshold : univariate->thresholds()) {
      if (std::isfinite(threshold)) X(node.routingFeatures[0], s++ % X.n_cols) = static_cast<float>(threshold);
    }
    return X;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

  std::mt19937 rng{31};
};

// Walks along a tree's plan end where walking node by node through each
// node's own routing ends, and fail where it fails, on random trees of every
// kind of router (splits read straight off the plan among them), every value
// and every sample.
TEST_F(RandomNodes, WalksAlongAPlanGoWhereTheNodesSendThem) {
  for (int round = 0; round < 200; ++round) {
    const arma::Mat<float> X = randomX();
    ClassificationLumardTree tree;
    tree.rootIndex = tree.appendLeaf();
    for (unsigned long id = 0; id < tree.nodes.size() && tree.nodes.size() < 12; ++id) {
      if (pick(0, 2) == 0 && id > 0) continue;
      ShapeFunctionNode& node = tree.nodes[id];
      node.isLeaf = 0;
      node.innerDiscretizer = randomRouter(X, pick(0, kRows - 1), node.routingFeatures);
      const int children = pick(2, 3);
      node.binToPartition.resize(node.innerDiscretizer->leafStats.size());
      for (unsigned long& child : node.binToPartition) child = pick(0, pick(0, 19) == 0 ? children : children - 1);
      if (pick(0, 29) == 0) node.routingFeatures = {kRows};  // a row beyond X
      for (int k = 0; k < children; ++k) {
        const unsigned long child = tree.appendLeaf();
        tree.childIndices[id].push_back(child);
      }
    }
    const WalkPlan plan(tree);
    TreeWalker walker(tree, plan, X);
    std::vector<float> values;
    for (unsigned long long s = 0; s <= X.n_cols; ++s) {  // the last sample is beyond X
      const auto plainWalk = [&] {
        unsigned long id = tree.rootIndex;
        while (!tree.nodes[id].leaf()) {
          const unsigned long k = tree.nodes[id].routeSample(X, s, values);
          if (k >= tree.childIndices[id].size()) throw std::runtime_error(kRoutedOutOfRangeMessage);
          id = tree.childIndices[id][k];
        }
        return id;
      };
      EXPECT_EQ(outcome([&] { return walker.walk(s, [](unsigned long) {}); }), outcome(plainWalk))
          << "round " << round << " sample " << s;
    }
  }
}

// A route gives what its node gives, for every kind of router, every value
// and every sample, and fails where the node fails (a bin without a child
// position, a row or sample beyond X, an untrained router).
TEST_F(RandomNodes, RouteAsTheirNode) {
  for (int round = 0; round < 400; ++round) {
    const arma::Mat<float> X = randomX();
    ShapeFunctionNode node;
    node.isLeaf = 0;
    node.innerDiscretizer = randomRouter(X, pick(0, kRows - 1), node.routingFeatures);
    const int bins = static_cast<int>(node.innerDiscretizer->leafStats.size());
    node.binToPartition.resize(pick(0, 9) == 0 ? bins - 1 : bins);  // sometimes one bin has no child
    for (unsigned long& child : node.binToPartition) child = pick(0, 2);
    if (pick(0, 19) == 0) node.routingFeatures = {kRows};  // a row beyond X
    if (pick(0, 19) == 0) node.innerDiscretizer->trainingState = 0;

    const arma::Mat<float> routed = withValuesOnThresholds(X, node);
    const NodeRoute route(node, routed);
    std::vector<float> values;
    for (unsigned long long s = 0; s <= routed.n_cols; ++s) {  // the last sample is beyond X
      EXPECT_EQ(outcome([&] { return route.child(s); }),
                outcome([&] { return node.routeSample(routed, s, values); }))
          << "round " << round << " sample " << s;
      EXPECT_EQ(outcome([&] { return route.bin(s); }), outcome([&] {
                  return node.innerDiscretizer->routeToBin(node.gatherRoutingFeatureValues(routed, s));
                })) << "round " << round << " sample " << s;
    }
  }
}

// The leaf a sample reaches from `start`, one node's routeSample after another.
unsigned long walkThroughNodes(const LumardTree& tree, unsigned long start, const arma::Mat<float>& X,
                               unsigned long long sample) {
  std::vector<float> values;
  unsigned long current = start;
  while (!tree.nodes[current].leaf()) {
    current = tree.childIndices[current].at(tree.nodes[current].routeSample(X, sample, values));
  }
  return current;
}

// Walks along a table of routes, one sample at a time or several at once,
// reach the leaves that routing through the nodes reaches.
TEST_F(RandomNodes, TablesWalkToTheLeavesOfTheirNodes) {
  for (int round = 0; round < 100; ++round) {
    const arma::Mat<float> trainedOn = randomX();
    ClassificationLumardTree tree;
    std::vector<unsigned long> pending{tree.appendLeaf()};
    while (!pending.empty()) {
      const unsigned long id = pending.back();
      pending.pop_back();
      if (tree.nodes.size() > 12 || (id > 0 && pick(0, 2) == 0)) continue;
      ShapeFunctionNode& node = tree.nodes[id];
      node.isLeaf = 0;
      node.innerDiscretizer = randomRouter(trainedOn, pick(0, kRows - 1), node.routingFeatures);
      const std::size_t numChildren = pick(2, 3);
      node.binToPartition.resize(node.innerDiscretizer->leafStats.size());
      for (unsigned long& child : node.binToPartition) child = pick(0, numChildren - 1);
      for (std::size_t k = 0; k < numChildren; ++k) {
        const unsigned long child = tree.appendLeaf();
        tree.childIndices[id].push_back(child);
        pending.push_back(child);
      }
    }
    arma::Mat<float> X = trainedOn;
    for (const ShapeFunctionNode& node : tree.nodes) {
      if (!node.leaf()) X = withValuesOnThresholds(X, node, 3 * node.index);
    }
    const tao::RouteTable routes(tree.nodes, tree.childIndices, X);
    std::vector<unsigned long long> samples(X.n_cols);
    std::iota(samples.begin(), samples.end(), 0ULL);
    for (unsigned long start = 0; start < tree.nodes.size(); ++start) {
      std::vector<std::uint32_t> leaves(samples.size());
      routes.leavesFrom(start, samples.data(), samples.size(), leaves.data());
      for (const unsigned long long s : samples) {
        const unsigned long expected = walkThroughNodes(tree, start, X, s);
        EXPECT_EQ(routes.leafFrom(start, s), expected) << "round " << round << " start " << start << " sample " << s;
        EXPECT_EQ(leaves[s], expected);
      }
    }
  }
}

}  // namespace
