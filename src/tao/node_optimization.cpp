#include "tao/node_optimization.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "routers/factory/classification_factory.hpp"
#include "routers/pair/pair_classification_discretizer.hpp"
#include "tao/tao_objective.hpp"

namespace tao {

namespace {

constexpr double kAbsent = -std::numeric_limits<double>::infinity();

// The best router of one kind found so far, with its bin-to-child table.
struct Candidate {
  std::unique_ptr<ClassificationDiscretizer> router;
  std::vector<unsigned long> binToChild;
  double score = kAbsent;
  unsigned long long first = 0;   // univariate: the feature; pair: the pair's first feature
  unsigned long long second = 0;  // pair only
  std::vector<unsigned long long> routingFeatures;
};

// Everything one training call needs besides the router and its rows.
struct TrainingProblem {
  const NodeCareSet& care;
  std::vector<unsigned long> classCounts;  // {number of children}
  InnerParams params;

  void train(ClassificationDiscretizer& router, const std::vector<unsigned long long>& rows,
             unsigned long maxLeaves) const {
    arma::Col<unsigned long long> features(rows);
    router.Train(care.trainX, features, care.trainLabels, classCounts, params.minSamplesLeaf,
                 params.minImpurityDecrease, params.maxDepth, maxLeaves, care.trainWeights);
  }
};

Candidate bestUnivariate(const TaoAdapter& adapter, const TrainingProblem& problem, const TaoObjective& objective) {
  Candidate best;
  for (unsigned long long f = 0; f < adapter.numFeatures(); ++f) {
    Candidate candidate;
    candidate.router = makeClassificationDiscretizer(adapter.routerCriterion(), DiscretizerInputKind::Numeric);
    problem.train(*candidate.router, {f}, problem.params.maxLeaves);
    candidate.score = objective.scoreDiscretizer(*candidate.router, candidate.binToChild, 1.0);
    // strictly better only: ties keep the lower feature, and a router
    // without leaves (negative infinity) is never kept
    if (candidate.score > best.score) {
      candidate.first = f;
      candidate.routingFeatures = {f};
      best = std::move(candidate);
    }
  }
  return best;
}

bool pairPrecedes(const Candidate& candidate, const Candidate& best) {
  if (!best.router) return true;
  if (candidate.score > best.score) return true;
  return candidate.score == best.score &&
         std::make_pair(candidate.first, candidate.second) < std::make_pair(best.first, best.second);
}

Candidate bestPair(const ShapeFunctionNode& node, LearningCriterion criterion, const TrainingProblem& problem,
                   const TaoObjective& objective, double pairScale) {
  Candidate best;
  for (const PairCandidate& pair : node.pairCandidates) {
    Candidate candidate;
    candidate.router = std::make_unique<PairClassificationDiscretizer>(criterion, pair.firstInfo, pair.secondInfo);
    candidate.routingFeatures.assign(pair.firstInfo.columns.begin(), pair.firstInfo.columns.end());
    candidate.routingFeatures.insert(candidate.routingFeatures.end(), pair.secondInfo.columns.begin(),
                                     pair.secondInfo.columns.end());
    problem.train(*candidate.router, candidate.routingFeatures, problem.params.maxLeaves);
    candidate.score = objective.scoreDiscretizer(*candidate.router, candidate.binToChild, pairScale);
    candidate.first = pair.first;
    candidate.second = pair.second;
    if (pairPrecedes(candidate, best)) best = std::move(candidate);
  }
  return best;
}

// A router with one finite bin and the bin of non-finite values, both sent to
// the care set's dummyChild.
std::unique_ptr<ClassificationDiscretizer> makeDummyRouter(const TaoAdapter& adapter, const TrainingProblem& problem) {
  auto router = makeClassificationDiscretizer(adapter.routerCriterion(), DiscretizerInputKind::Numeric);
  problem.train(*router, {0}, 1);
  if (router->isTrained()) return router;
  // Row 0 held no finite training value, so the router could not be grown
  // there. Its bins do not matter, only that it routes: grow it on a single
  // finite value instead.
  NodeCareSet anchor;
  anchor.trainX.zeros(adapter.numFeatures(), 1);
  anchor.trainLabels = {problem.care.dummyChild};
  anchor.trainWeights = {1.0f};
  const TrainingProblem anchored{anchor, problem.classCounts, problem.params};
  anchored.train(*router, {0}, 1);
  return router;
}

void install(ShapeFunctionNode& node, std::unique_ptr<ClassificationDiscretizer> router,
             std::vector<unsigned long> binToPartition, std::vector<unsigned long long> features,
             std::vector<unsigned long long> routingFeatures, unsigned long numChildren) {
  node.isLeaf = 0;
  node.numPartitions = numChildren;
  if (!features.empty()) node.primaryFeature = features.front();
  node.features = std::move(features);
  node.routingFeatures = std::move(routingFeatures);
  node.binToPartition = std::move(binToPartition);
  node.innerDiscretizer = std::shared_ptr<ClassificationDiscretizer>(std::move(router));
}

enum class Winner { Dummy, Current, Univariate, Pair };

// Highest score wins; equal scores go to the earliest of dummy, current,
// univariate, pair. Absent candidates score negative infinity.
Winner decide(double D, double C, double U, double P) {
  if (D >= C && D >= U && D >= P) return Winner::Dummy;
  if (C >= U && C >= P) return Winner::Current;
  if (U >= P) return Winner::Univariate;
  return Winner::Pair;
}

}  // namespace

bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         unsigned long nodeId, double lambda, double pairScale, PenaltyScope scope) {
  ShapeFunctionNode& node = adapter.nodes().at(nodeId);
  const std::vector<unsigned long>& children = adapter.childIndices().at(nodeId);
  const std::vector<unsigned long long>& nodeSamples = samplesPerNode.at(nodeId);
  const unsigned long K = children.size();
  if (node.leaf() || nodeSamples.empty() || K < 2) return false;

  const NodeCareSet care = adapter.buildCareSet(nodeSamples, children);
  if (care.samples.empty()) return false;
  const std::size_t pricedSamples = scope == PenaltyScope::Tree ? adapter.X().n_cols : nodeSamples.size();
  const TaoObjective objective(care, adapter.X(), lambda, static_cast<double>(pricedSamples));

  const double currentScale = node.features.empty() ? 0.0 : node.features.size() == 2 ? pairScale : 1.0;
  const double C = objective.scoreCurrent(node, currentScale);
  const double D = objective.scoreDummy();

  const TrainingProblem problem{care, {K}, adapter.innerParams()};
  Candidate univariate = bestUnivariate(adapter, problem, objective);
  Candidate pair = bestPair(node, adapter.routerCriterion(), problem, objective, pairScale);

  switch (decide(D, C, univariate.score, pair.router ? pair.score : kAbsent)) {
    case Winner::Current:
      return false;
    case Winner::Dummy: {
      const unsigned long child = care.dummyChild;
      install(node, makeDummyRouter(adapter, problem), {child, child}, {}, {0}, K);
      node.stateWord = 0;
      break;
    }
    case Winner::Univariate:
      // With NaN scores the rules can point at a kind of which no router was
      // kept; the node then keeps what it has.
      if (!univariate.router) return false;
      install(node, std::move(univariate.router), std::move(univariate.binToChild), {univariate.first},
              std::move(univariate.routingFeatures), K);
      break;
    case Winner::Pair:
      if (!pair.router) return false;
      install(node, std::move(pair.router), std::move(pair.binToChild), {pair.first, pair.second},
              std::move(pair.routingFeatures), K);
      break;
  }
  adapter.refreshNodeBinMetadata(node, nodeSamples);
  return true;
}

}  // namespace tao
