#include <gtest/gtest.h>

#include <random>

#include "support/hand_built_trees.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/node_optimization.hpp"
#include "tao/node_samples.hpp"
#include "tao/sweep_driver.hpp"

namespace {

using testing_trees::ClassWeights;
using testing_trees::splitOn;

// Records which node each care set is built for (known by its children).
class RecordingAdapter : public tao::ClassificationTaoAdapter {
 public:
  using ClassificationTaoAdapter::ClassificationTaoAdapter;
  tao::NodeCareSet buildCareSet(const std::vector<unsigned long long>& nodeSamples,
                                const std::vector<unsigned long>& children) const override {
    visits.push_back(children.front());
    return ClassificationTaoAdapter::buildCareSet(nodeSamples, children);
  }
  mutable std::vector<unsigned long> visits;  // first child of each visited node
};

// Root 0 over row 0 with internal children 1 (leaves 3, 4) and 2 (leaves 5, 6).
void buildTwoLevels(ClassificationLumardTree& tree, std::vector<ClassWeights> leaves) {
  for (int i = 0; i < 7; ++i) tree.appendLeaf();
  splitOn(tree, 0, 0, {0.5}, {1, 2});
  splitOn(tree, 1, 1, {0.5}, {3, 4});
  splitOn(tree, 2, 1, {0.5}, {5, 6});
  tree.nodeClassWeights.assign(3, ClassWeights(1));
  for (auto& leaf : leaves) tree.nodeClassWeights.push_back(std::move(leaf));
  tree.nClassesPerOutput = {2};
  tree.fitted = true;
}

struct Data {
  arma::Mat<float> X;
  arma::Mat<unsigned long> y;
  arma::Row<float> w;
};

Data uniformData() {
  Data d{arma::Mat<float>(2, 8, arma::fill::randu), arma::Mat<unsigned long>(1, 8, arma::fill::zeros),
         arma::Row<float>(8, arma::fill::ones)};
  return d;
}

TEST(SweepDriver, VisitsInPostOrderLastChildFirstAndStopsWithoutChange) {
  ClassificationLumardTree tree;
  buildTwoLevels(tree, {{{1, 0}}, {{1, 0}}, {{1, 0}}, {{1, 0}}});  // every leaf right: nothing to change
  const Data d = uniformData();
  RecordingAdapter adapter(tree, d.X, d.y, d.w);
  tao::optimize(adapter, 5, 0.0, 1.1);
  EXPECT_EQ(adapter.visits, (std::vector<unsigned long>{5, 3, 1}));  // node 2, node 1, the root; one sweep
}

TEST(SweepDriver, NothingRunsWithoutRunsNodesOrInternalNodes) {
  const Data d = uniformData();
  ClassificationLumardTree tree;
  buildTwoLevels(tree, {{{1, 0}}, {{0, 1}}, {{1, 0}}, {{0, 1}}});
  RecordingAdapter zeroRuns(tree, d.X, d.y, d.w);
  tao::optimize(zeroRuns, 0, 0.0, 1.1);
  EXPECT_TRUE(zeroRuns.visits.empty());

  ClassificationLumardTree empty;
  empty.nClassesPerOutput = {2};
  RecordingAdapter noNodes(empty, d.X, d.y, d.w);
  tao::optimize(noNodes, 3, 0.0, 1.1);
  EXPECT_TRUE(noNodes.visits.empty());

  ClassificationLumardTree leaf;
  leaf.appendLeaf();
  leaf.nodeClassWeights = {{{3, 1}}};
  leaf.nClassesPerOutput = {2};
  RecordingAdapter rootLeaf(leaf, d.X, d.y, d.w);
  tao::optimize(rootLeaf, 3, 0.0, 1.1);
  EXPECT_TRUE(rootLeaf.visits.empty());
  EXPECT_EQ(leaf.nodeClassWeights[0], (ClassWeights{{3, 1}}));  // statistics only move after a change
}

TEST(SweepDriver, ASweepWithAChangeIsFollowedByAnother) {
  ClassificationLumardTree tree;
  testing_trees::makeClassificationFan(tree, {{{5, 1}}, {{1, 5}}}, {2});
  Data d = uniformData();  // every label 0: a dummy to child 0 wins
  RecordingAdapter adapter(tree, d.X, d.y, d.w);
  tao::optimize(adapter, 3, 0.0, 1.1);
  // the second sweep finds both leaves predicting class 0 and changes nothing
  EXPECT_EQ(adapter.visits.size(), 2u);
  EXPECT_TRUE(tree.nodes[0].features.empty());
  // the first change recomputed the statistics from the data
  EXPECT_EQ(tree.nodeClassWeights[1], (ClassWeights{{8, 0}}));
  EXPECT_EQ(tree.nodeClassWeights[2], (ClassWeights{{0, 0}}));
}

// The plain driver: after every change, all lists and all
// statistics are recomputed from the root.
void fullRecomputationOptimize(tao::TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale) {
  for (unsigned long long run = 0; run < nRuns; ++run) {
    auto lists = tao::computeNodeSamples(adapter.nodes(), adapter.childIndices(), adapter.rootIndex(), adapter.X());
    bool changed = false;
    std::vector<std::pair<unsigned long, bool>> stack{{adapter.rootIndex(), false}};
    while (!stack.empty()) {
      const auto [id, expanded] = stack.back();
      stack.pop_back();
      if (adapter.nodes()[id].leaf()) continue;
      if (!expanded) {
        stack.emplace_back(id, true);
        for (const unsigned long child : adapter.childIndices()[id]) stack.emplace_back(child, false);
        continue;
      }
      if (tao::optimizeNodeInPlace(adapter, lists, id, lambda, pairScale)) {
        lists = tao::computeNodeSamples(adapter.nodes(), adapter.childIndices(), adapter.rootIndex(), adapter.X());
        adapter.recomputeLeafStats(lists);
        changed = true;
      }
    }
    if (!changed) return;
  }
}

// A random depth-3 binary tree over three features with random leaf
// statistics, as a tree fitted on other data would have.
void buildRandomTree(ClassificationLumardTree& tree, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> row(0, 2);
  for (int i = 0; i < 15; ++i) tree.appendLeaf();
  for (unsigned long i = 0; i < 7; ++i) splitOn(tree, i, row(rng), {unit(rng)}, {2 * i + 1, 2 * i + 2});
  tree.nClassesPerOutput = {3};
  tree.nodeClassWeights.assign(15, ClassWeights{{unit(rng), unit(rng), unit(rng)}});
  for (auto& weights : tree.nodeClassWeights) weights = {{unit(rng), unit(rng), unit(rng)}};
  tree.fitted = true;
}

ClassificationLumardTree copyOf(const ClassificationLumardTree& tree) {
  ClassificationLumardTree copy = tree;
  for (ShapeFunctionNode& node : copy.nodes) node.tree = &copy;
  return copy;
}

TEST(SweepDriver, SubtreeRecomputationMatchesFullRecomputation) {
  std::mt19937 rng(7);
  for (int round = 0; round < 25; ++round) {
    ClassificationLumardTree original;
    buildRandomTree(original, rng);
    arma::arma_rng::set_seed(round);
    const arma::Mat<float> X(3, 80, arma::fill::randu);
    arma::Mat<unsigned long> y(1, 80);
    for (arma::uword s = 0; s < 80; ++s) y(0, s) = (X(0, s) > 0.5) + (X(1, s) > 0.7);
    const arma::Row<float> w(80, arma::fill::randu);

    ClassificationLumardTree incremental = copyOf(original);
    ClassificationLumardTree full = copyOf(original);
    tao::ClassificationTaoAdapter a(incremental, X, y, w);
    tao::ClassificationTaoAdapter b(full, X, y, w);
    const double lambda = round % 3 == 0 ? 0.02 : 0.0;
    tao::optimize(a, 4, lambda, 1.1);
    fullRecomputationOptimize(b, 4, lambda, 1.1);

    EXPECT_EQ(incremental.nodeClassWeights, full.nodeClassWeights) << "round " << round;
    for (std::size_t i = 0; i < full.nodes.size(); ++i) {
      EXPECT_EQ(incremental.nodes[i].features, full.nodes[i].features);
      EXPECT_EQ(incremental.nodes[i].binToPartition, full.nodes[i].binToPartition);
      EXPECT_EQ(incremental.nodes[i].binWeights, full.nodes[i].binWeights);
    }
    EXPECT_EQ(tao::computeNodeSamples(incremental.nodes, incremental.childIndices, 0, X),
              tao::computeNodeSamples(full.nodes, full.childIndices, 0, X));
  }
}

}  // namespace
