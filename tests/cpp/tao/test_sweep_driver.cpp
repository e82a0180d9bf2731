#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "model/tree_walker.hpp"
#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "support/hand_built_trees.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/node_optimization.hpp"
#include "tao/interruption.hpp"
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
                                const std::vector<unsigned long>& children,
                                const std::vector<std::uint32_t>& leaves) const override {
    visits.push_back(children.front());
    return ClassificationTaoAdapter::buildCareSet(nodeSamples, children, leaves);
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

// Once a node holds a dummy to the child that serves every sample, a fresh
// dummy would route the same: that is no change, and the run ends.
TEST(SweepDriver, ADummyThatRoutesLikeTheNewOneEndsTheRun) {
  ClassificationLumardTree tree;
  testing_trees::makeClassificationFan(tree, {{{5, 1}}, {{1, 5}}}, {2});
  Data d = uniformData();
  d.y.ones();  // child 1's leaf serves every sample, before and after the statistics follow the data
  RecordingAdapter adapter(tree, d.X, d.y, d.w);
  tao::optimize(adapter, 5, 0.0, 1.1);
  EXPECT_EQ(adapter.visits.size(), 2u);  // the sweep that installs the dummy, then one that keeps it
  EXPECT_TRUE(tree.nodes[0].features.empty());
  EXPECT_EQ(tree.nodes[0].binToPartition, (std::vector<unsigned long>{1, 1}));
}

// The plain driver: after every change, all lists and all
// statistics are recomputed from the root.
void fullRecomputationOptimize(tao::TaoAdapter& adapter, unsigned long long nRuns, const tao::RunOptions& options) {
  tao::WorkerPool callerOnly(1);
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
      if (tao::optimizeNodeInPlace(adapter, lists, {}, id, options, callerOnly)) {
        lists = tao::computeNodeSamples(adapter.nodes(), adapter.childIndices(), adapter.rootIndex(), adapter.X());
        adapter.recomputeLeafStats(lists);
        changed = true;
      }
    }
    if (!changed) return;
  }
}

// Random trees of every kind, refined by the driver (on one, two and three
// threads) and by the plain driver above, must come out the same: the
// shortcuts (skipping nodes that cannot change, rebuilding only the lists
// that moved, sharing a node's work between threads, optimising disjoint
// subtrees at once) change nothing, whether the trees' statistics come from
// other data or from these.
struct RandomCase {
  const char* name;
  bool regression;
  LearningCriterion criterion;
  unsigned long outputs;
  bool weighted;
  bool missingValues;
  bool pairs;
  double lambda;
  bool oblique = false;
  // Training rows past which a node's oblique path is solved on a sample.
  std::size_t obliqueSampleRows = tao::RunOptions{}.obliqueSampleRows;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class RandomTreeRefinement : public ::testing::TestWithParam<RandomCase> {
 protected:
  static constexpr unsigned long kFeatures = 3;
  static constexpr arma::uword kSamples = 4500;  // enough for a care set built in parts

  // Internal nodes down to depth 3 with two or three children, routing on a
  // random row; some nodes also hold pair candidates.
  void grow(LumardTree& tree, unsigned long id, int depth) {
    if (depth == 3 || (depth > 0 && coin(rng) < 0.2)) return;
    std::vector<unsigned long> children(coin(rng) < 0.3 ? 3 : 2);
    for (unsigned long& child : children) child = tree.appendLeaf();
    std::vector<double> thresholds;
    for (std::size_t k = 1; k < children.size(); ++k) thresholds.push_back(coin(rng));
    std::sort(thresholds.begin(), thresholds.end());
    splitOn(tree, id, static_cast<unsigned long long>(coin(rng) * kFeatures), thresholds, children);
    if (GetParam().pairs && coin(rng) < 0.5) {
      tree.nodes[id].pairCandidates = {pairOf(0, 2), pairOf(1, 2)};
    }
    for (const unsigned long child : children) grow(tree, child, depth + 1);
  }

  static PairCandidate pairOf(unsigned long long first, unsigned long long second) {
    return {first, second, {DiscretizerInputKind::Numeric, {first}}, {DiscretizerInputKind::Numeric, {second}}};
  }

  // Statistics as a tree fitted on other data would have.
  void fillStatistics(ClassificationLumardTree& tree) {
    tree.nClassesPerOutput.assign(GetParam().outputs, 3);
    tree.nodeClassWeights.resize(tree.nodes.size());
    for (auto& node : tree.nodeClassWeights) {
      node.assign(GetParam().outputs, {});
      for (auto& weights : node) weights = {coin(rng), coin(rng), coin(rng)};
    }
  }

  void fillStatistics(RegressionLumardTree& tree) {
    tree.criterion_ = GetParam().criterion;
    tree.nOutputs = GetParam().outputs;
    tree.leafValues.resize(tree.nodes.size());
    for (auto& values : tree.leafValues) {
      values.resize(tree.nOutputs);
      for (double& value : values) value = 2 * coin(rng);
    }
    tree.nodeMoments.assign(tree.nodes.size(), std::vector<std::array<float, 2>>(tree.nOutputs));
    tree.nodeNumSamples.assign(tree.nodes.size(), 0);
  }

  template <typename Tree>
  Tree randomTree() {
    Tree tree;
    tree.rootIndex = tree.appendLeaf();
    grow(tree, tree.rootIndex, 0);
    fillStatistics(tree);
    tree.fitted = true;
    return tree;
  }

  arma::Mat<float> randomX() {
    arma::Mat<float> X(kFeatures, kSamples);
    for (float& value : X) value = coin(rng) < (GetParam().missingValues ? 0.05 : 0.0) ? NAN : coin(rng);
    return X;
  }

  // Targets that depend on the data, so that refinement finds something to do.
  template <typename Target>
  arma::Mat<Target> targetsOf(const arma::Mat<float>& X) {
    arma::Mat<Target> y(GetParam().outputs, kSamples);
    for (arma::uword s = 0; s < kSamples; ++s) {
      for (arma::uword o = 0; o < y.n_rows; ++o) {
        const double signal = (X(o, s) > 0.4) + (X(2, s) > 0.7) + (coin(rng) < 0.1);
        y(o, s) = static_cast<Target>(GetParam().regression ? signal + coin(rng) : std::min(signal, 2.0));
      }
    }
    return y;
  }

  template <typename Tree, typename Adapter, typename Target>
  void compareOnRandomTrees() {
    long obliqueRouters = 0;
    for (int round = 0; round < 4; ++round) {
      Tree original = randomTree<Tree>();
      const arma::Mat<float> X = randomX();
      const arma::Mat<Target> y = targetsOf<Target>(X);
      arma::Row<float> w(kSamples, arma::fill::ones);
      if (GetParam().weighted) w.imbue([&] { return static_cast<float>(0.25 + 2 * coin(rng)); });
      if (round % 2 == 1) recomputeStatistics<Adapter>(original, X, y, w);
      {
        Tree probed = copyOf(original);
        const Adapter probe(probed, X, y, w);
        EXPECT_EQ(probe.statisticsMatchData(tao::computeNodeSamples(probed.nodes, probed.childIndices,
                                                                    probed.rootIndex, X)),
                  round % 2 == 1);
      }

      tao::RunOptions options;
      options.lambda = GetParam().lambda;
      options.oblique = GetParam().oblique;
      options.obliqueSampleRows = GetParam().obliqueSampleRows;
      Tree plain = copyOf(original);
      Adapter plainAdapter(plain, X, y, w);
      fullRecomputationOptimize(plainAdapter, 6, options);
      expectWalksMatchGathering(original, X);
      expectWalksMatchGathering(plain, X);
      obliqueRouters += std::count_if(plain.nodes.begin(), plain.nodes.end(),
                                      [](const ShapeFunctionNode& node) { return obliqueRouterOf(node) != nullptr; });
      for (const unsigned jobs : {1u, 2u, 3u}) {
        Tree fast = copyOf(original);
        Adapter adapter(fast, X, y, w);
        options.nJobs = jobs;
        tao::optimize(adapter, 6, options);
        expectSameTrees(fast, plain, X);
      }
    }
    // the oblique cases must install some oblique routers to compare
    EXPECT_EQ(obliqueRouters > 0, GetParam().oblique);
  }

  // Interrupted at any point, on one thread or two, a run leaves a tree whose
  // statistics are those of its routing on the data, as they were before the
  // run: every node whose optimisation began and did not end left no trace,
  // and every change before it carried its statistics along.
  template <typename Tree, typename Adapter, typename Target>
  void interruptAnywhere() {
    Tree start = randomTree<Tree>();
    const arma::Mat<float> X = randomX();
    const arma::Mat<Target> y = targetsOf<Target>(X);
    const arma::Row<float> w(kSamples, arma::fill::ones);
    recomputeStatistics<Adapter>(start, X, y, w);

    tao::RunOptions options;
    options.lambda = GetParam().lambda;
    options.oblique = GetParam().oblique;
    options.obliqueSampleRows = GetParam().obliqueSampleRows;
    std::size_t asked = 0;
    options.interrupted = [&] { return ++asked == 0; };  // counts how often a whole run asks
    Tree whole = copyOf(start);
    Adapter wholeAdapter(whole, X, y, w);
    tao::optimize(wholeAdapter, 6, options);
    const std::size_t questions = asked;
    ASSERT_GT(questions, 2u);
    Tree unasked = copyOf(start);
    Adapter unaskedAdapter(unasked, X, y, w);
    tao::RunOptions unaskedOptions = options;
    unaskedOptions.interrupted = nullptr;
    tao::optimize(unaskedAdapter, 6, unaskedOptions);
    expectSameTrees(whole, unasked, X);  // asking changes nothing

    for (const unsigned jobs : {1u, 2u}) {
      options.nJobs = jobs;
      for (std::size_t stopAt = 1; stopAt <= questions; stopAt += std::max<std::size_t>(1, questions / 12)) {
        Tree tree = copyOf(start);
        Adapter adapter(tree, X, y, w);
        asked = 0;
        options.interrupted = [&] { return ++asked == stopAt; };
        bool interrupted = false;
        try {
          tao::optimize(adapter, 6, options);
        } catch (const tao::Interrupted&) {
          interrupted = true;
        }
        // With two threads the caller asks as often as it waits, which varies.
        if (jobs == 1) EXPECT_TRUE(interrupted) << "stopped at " << stopAt;
        if (stopAt == 1) expectSameTrees(tree, start, X);  // asked before the first node
        Tree recomputed = copyOf(tree);
        recomputeStatistics<Adapter>(recomputed, X, y, w);
        expectSameTrees(tree, recomputed, X);
      }
    }
  }

  template <typename Adapter, typename Tree, typename Target>
  static void recomputeStatistics(Tree& tree, const arma::Mat<float>& X, const arma::Mat<Target>& y,
                                  const arma::Row<float>& w) {
    Adapter adapter(tree, X, y, w);
    adapter.recomputeLeafStats(tao::computeNodeSamples(tree.nodes, tree.childIndices, tree.rootIndex, X));
  }

  template <typename Tree>
  static Tree copyOf(const Tree& tree) {
    Tree copy = tree;
    for (ShapeFunctionNode& node : copy.nodes) node.tree = &copy;
    return copy;
  }

  static const ObliqueClassificationDiscretizer* obliqueRouterOf(const ShapeFunctionNode& node) {
    return dynamic_cast<const ObliqueClassificationDiscretizer*>(node.innerDiscretizer.get());
  }

  // Walking each sample down from the root passes the nodes whose lists
  // gathering every node's samples puts it in, and ends at its leaf.
  static void expectWalksMatchGathering(const LumardTree& tree, const arma::Mat<float>& X) {
    const auto gathered = tao::computeNodeSamples(tree.nodes, tree.childIndices, tree.rootIndex, X);
    EXPECT_EQ(samplesPerNode(tree, X), gathered);
    const std::vector<unsigned long> leaves = leavesOf(tree, WalkPlan(tree), X);
    for (const ShapeFunctionNode& node : tree.nodes) {
      if (!node.leaf()) continue;
      for (const unsigned long long s : gathered[node.index]) EXPECT_EQ(leaves[s], node.index) << "sample " << s;
    }
  }

  static void expectSameNodes(const LumardTree& a, const LumardTree& b, const arma::Mat<float>& X) {
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
      const ShapeFunctionNode& x = a.nodes[i];
      const ShapeFunctionNode& y = b.nodes[i];
      EXPECT_EQ(x.features, y.features) << "node " << i;
      EXPECT_EQ(x.routingFeatures, y.routingFeatures) << "node " << i;
      EXPECT_EQ(x.binToPartition, y.binToPartition) << "node " << i;
      EXPECT_EQ(x.stateWord, y.stateWord) << "node " << i;
      EXPECT_EQ(x.binNumSamples, y.binNumSamples) << "node " << i;
      EXPECT_EQ(x.binWeights, y.binWeights) << "node " << i;
      EXPECT_EQ(x.binClassWeights, y.binClassWeights) << "node " << i;
      EXPECT_EQ(x.binMoments, y.binMoments) << "node " << i;
      const auto* obliqueX = obliqueRouterOf(x);
      const auto* obliqueY = obliqueRouterOf(y);
      ASSERT_EQ(obliqueX == nullptr, obliqueY == nullptr) << "node " << i;
      if (obliqueX != nullptr) {
        EXPECT_EQ(obliqueX->weights(), obliqueY->weights()) << "node " << i;
        EXPECT_EQ(obliqueX->bias(), obliqueY->bias()) << "node " << i;
      }
    }
    EXPECT_EQ(tao::computeNodeSamples(a.nodes, a.childIndices, a.rootIndex, X),
              tao::computeNodeSamples(b.nodes, b.childIndices, b.rootIndex, X));
  }

  static void expectSameTrees(const ClassificationLumardTree& a, const ClassificationLumardTree& b,
                              const arma::Mat<float>& X) {
    expectSameNodes(a, b, X);
    EXPECT_EQ(a.nodeClassWeights, b.nodeClassWeights);
  }

  static void expectSameTrees(const RegressionLumardTree& a, const RegressionLumardTree& b,
                              const arma::Mat<float>& X) {
    expectSameNodes(a, b, X);
    EXPECT_EQ(a.leafValues, b.leafValues);
    EXPECT_EQ(a.nodeMoments, b.nodeMoments);
    EXPECT_EQ(a.nodeNumSamples, b.nodeNumSamples);
  }

  std::mt19937 rng{20261214};
  std::uniform_real_distribution<double> coin{0.0, 1.0};
};

TEST_P(RandomTreeRefinement, ShortcutsMatchThePlainDriver) {
  if (GetParam().regression) {
    compareOnRandomTrees<RegressionLumardTree, tao::RegressionTaoAdapter, float>();
  } else {
    compareOnRandomTrees<ClassificationLumardTree, tao::ClassificationTaoAdapter, unsigned long>();
  }
}

TEST_P(RandomTreeRefinement, AnInterruptedRunLeavesTheStatisticsOfItsRouting) {
  if (GetParam().regression) {
    interruptAnywhere<RegressionLumardTree, tao::RegressionTaoAdapter, float>();
  } else {
    interruptAnywhere<ClassificationLumardTree, tao::ClassificationTaoAdapter, unsigned long>();
  }
}

INSTANTIATE_TEST_SUITE_P(
    SweepDriver, RandomTreeRefinement,
    ::testing::Values(
        RandomCase{"OneOutput", false, LearningCriterion::Gini, 1, false, false, false, 0.0},
        RandomCase{"TwoOutputsWeightedPenalised", false, LearningCriterion::Gini, 2, true, false, false, 0.01},
        RandomCase{"MissingValuesAndPairs", false, LearningCriterion::Entropy, 1, true, true, true, 0.002},
        RandomCase{"SquaredError", true, LearningCriterion::SquaredError, 1, true, true, false, 0.0},
        RandomCase{"AbsoluteErrorTwoOutputsPairs", true, LearningCriterion::AbsoluteError, 2, false, false, true,
                   0.01},
        RandomCase{"ObliqueMissingValuesAndPairs", false, LearningCriterion::Gini, 1, true, true, true, 0.002, true},
        RandomCase{"ObliqueSquaredError", true, LearningCriterion::SquaredError, 1, true, true, false, 0.0, true},
        RandomCase{"ObliqueSampledPaths", false, LearningCriterion::Gini, 1, true, true, true, 0.002, true,
                   600}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
