#include "tao/node_optimization.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "routers/factory/classification_factory.hpp"
#include "routers/oblique/oblique_candidates.hpp"
#include "routers/oblique/oblique_path_cache.hpp"
#include "routers/oblique/row_sample.hpp"
#include "routers/pair/pair_classification_discretizer.hpp"
#include "routers/univariate/univariate_discretizer.hpp"
#include "tao/tao_objective.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// The best router of each kind; a kind without a router kept scores kAbsent.
struct BestCandidates {
  Candidate univariate;
  Candidate pair;
  Candidate oblique;
};

// Everything one training call needs besides the router and its rows.
struct TrainingProblem {
  const NodeCareSet& care;
  const arma::Mat<float>& X;
  std::vector<unsigned long> classCounts;  // {number of children}
  InnerParams params;

  // Trains on rows `rows` of `values`, whose columns are the care set's training rows.
  void train(ClassificationDiscretizer& router, const arma::Mat<float>& values,
             const std::vector<unsigned long long>& rows, unsigned long maxLeaves) const {
    arma::Col<unsigned long long> features(rows);
    router.Train(values, features, care.trainLabels, classCounts, params.minSamplesLeaf, params.minImpurityDecrease,
                 params.maxDepth, maxLeaves, care.trainWeights);
  }
};

// A univariate router reads nothing but its feature's row, so a candidate is
// trained and scored on that row alone and then pointed at the row of X it
// stands for: the router it becomes is the one training on all of X gives.
void pointAtRow(ClassificationDiscretizer& router, unsigned long long row) {
  dynamic_cast<UnivariateDiscretizer<std::vector<double>, unsigned long>&>(router).feature = row;
}

// The candidate router of task `task`: the univariate router on feature
// `task`, or, past the features, the router of pair candidate `task` minus
// the number of features.
Candidate trainCandidate(const TaoAdapter& adapter, const ShapeFunctionNode& node, const TrainingProblem& problem,
                         const TrainingColumns& columns, const TaoObjective& objective, double pairScale,
                         std::size_t task) {
  Candidate candidate;
  const unsigned long long numFeatures = adapter.numFeatures();
  if (task < numFeatures) {
    const arma::Mat<float> values = columns.values(task);
    candidate.router = makeClassificationDiscretizer(adapter.routerCriterion(), DiscretizerInputKind::Numeric);
    problem.train(*candidate.router, values, {0}, problem.params.maxLeaves);
    candidate.score = objective.scoreDiscretizer(*candidate.router, values, candidate.binToChild, 1.0);
    pointAtRow(*candidate.router, task);
    candidate.first = task;
    candidate.routingFeatures = {task};
    return candidate;
  }
  const PairCandidate& pair = node.pairCandidates[task - numFeatures];
  candidate.router =
      std::make_unique<PairClassificationDiscretizer>(adapter.routerCriterion(), pair.firstInfo, pair.secondInfo);
  candidate.routingFeatures.assign(pair.firstInfo.columns.begin(), pair.firstInfo.columns.end());
  candidate.routingFeatures.insert(candidate.routingFeatures.end(), pair.secondInfo.columns.begin(),
                                   pair.secondInfo.columns.end());
  // A pair router reads its rows by their index in X, so its training matrix
  // keeps every row up to the last one it reads.
  std::vector<unsigned long long> rows(
      *std::max_element(candidate.routingFeatures.begin(), candidate.routingFeatures.end()) + 1);
  std::iota(rows.begin(), rows.end(), 0ULL);
  const arma::Mat<float> values = trainingValues(problem.care, problem.X, rows);
  problem.train(*candidate.router, values, candidate.routingFeatures, problem.params.maxLeaves);
  candidate.score = objective.scoreDiscretizer(*candidate.router, values, candidate.binToChild, pairScale);
  candidate.first = pair.first;
  candidate.second = pair.second;
  return candidate;
}

using ObliqueRouters = std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>>;

// The routers of the L1 path fitted to training rows `values` with their
// labels and weights, over X rows `rows`; from the cache when it has them.
ObliqueRouters pathRouters(const arma::Mat<float>& values, const arma::Row<unsigned long>& labels,
                           const arma::Row<float>& weights, const std::vector<unsigned long long>& rows,
                           const ObliquePathOptions& path, ObliquePathCache* cache) {
  return cache != nullptr ? cache->candidates(values, labels, weights, rows, path)
                          : obliqueCandidates(values, labels, weights, rows, path);
}

// 0, 1, ..., up to the last row any of `routers` reads: the routers read
// their rows by their index in X, so their training matrix keeps every row
// up to that one.
std::vector<unsigned long long> rowsRead(const ObliqueRouters& routers) {
  unsigned long long end = 0;
  for (const auto& router : routers) end = std::max(end, router->rows().back() + 1);
  std::vector<unsigned long long> rows(end);
  std::iota(rows.begin(), rows.end(), 0ULL);
  return rows;
}

// The routers of the L1 logistic path fitted to the care set over every row
// of X, or, past options.obliqueSampleRows training rows, to a sample of
// them, and the values at every training row of the rows of X they read.
struct ObliquePath {
  ObliqueRouters routers;
  arma::Mat<float> values;
};

ObliquePath solvePath(const TaoAdapter& adapter, const TrainingProblem& problem, const RunOptions& options,
                      WorkerPool& workers) {
  std::vector<unsigned long long> rows(adapter.numFeatures());
  std::iota(rows.begin(), rows.end(), 0ULL);
  ObliquePathOptions path = options.obliquePath;
  path.beforePoint = [&workers] { workers.checkInterrupted(); };
  const NodeCareSet& care = problem.care;
  ObliquePath solved;
  if (care.trainLabels.n_elem <= options.obliqueSampleRows) {
    solved.values = trainingValues(care, problem.X, rows);
    solved.routers = pathRouters(solved.values, care.trainLabels, care.trainWeights, rows, path, options.obliqueCache);
    return solved;
  }
  // Only the sampled rows are gathered for the path; the rows of X that its
  // routers read are gathered for every training row once it is solved.
  const oblique::RowSample sample =
      oblique::stratifiedRowSample(care.trainLabels, care.trainWeights, options.obliqueSampleRows);
  solved.routers = pathRouters(trainingValues(care, problem.X, rows, sample.rows), care.trainLabels.cols(sample.rows),
                               sample.weights, rows, path, options.obliqueCache);
  if (!solved.routers.empty()) solved.values = trainingValues(care, problem.X, rowsRead(solved.routers));
  return solved;
}

// The routers of the node's oblique path (see solvePath), each scored on the
// whole care set as training it there would, with a penalty per row it
// reads; the best is trained and kept, the earlier (sparser) point of the
// path on ties. The path separates two labels, so this is for nodes with two
// children. On a large node the path is the longest task of all, so it may
// be interrupted at each point.
Candidate bestObliqueCandidate(const TaoAdapter& adapter, const TrainingProblem& problem,
                               const TaoObjective& objective, const RunOptions& options, WorkerPool& workers) {
  Candidate best;
  if (adapter.numFeatures() == 0) return best;
  ObliquePath path = solvePath(adapter, problem, options, workers);
  if (path.routers.empty()) return best;
  workers.checkInterrupted();
  std::vector<const ObliqueClassificationDiscretizer*> planes;
  std::vector<double> scales;
  for (const auto& router : path.routers) {
    planes.push_back(router.get());
    scales.push_back(static_cast<double>(router->rows().size()));
  }
  std::vector<std::vector<unsigned long>> binToChild;
  const std::vector<double> scores = objective.scoreHyperplanes(planes, path.values, scales, binToChild);
  // The first highest score wins; NaN never does. Only the winner is
  // trained: the others' bins and statistics would never be read.
  std::size_t winner = scores.size();
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k] > best.score) {
      best.score = scores[k];
      winner = k;
    }
  }
  if (winner == scores.size()) return best;
  best.routingFeatures = path.routers[winner]->rows();
  problem.train(*path.routers[winner], path.values, best.routingFeatures, problem.params.maxLeaves);
  best.router = std::move(path.routers[winner]);
  best.binToChild = std::move(binToChild[winner]);
  return best;
}

bool pairPrecedes(const Candidate& candidate, const Candidate& best) {
  if (!best.router) return true;
  if (candidate.score > best.score) return true;
  return candidate.score == best.score &&
         std::make_pair(candidate.first, candidate.second) < std::make_pair(best.first, best.second);
}

// The best univariate router (features in increasing order), the best pair
// router (candidates in stored order) and, when `oblique`, the best router of
// the oblique path that `options` shape, trained on the workers. The path is the last task: a
// result waits until every earlier one is taken, so the routers of the
// univariate tasks are not held while the path runs. A node with many
// features or samples takes long, so the workers may be interrupted before
// each task.
BestCandidates bestCandidates(const TaoAdapter& adapter, const ShapeFunctionNode& node,
                              const TrainingProblem& problem, const TrainingColumns& columns,
                              const TaoObjective& objective, bool oblique, const RunOptions& options,
                              WorkerPool& workers) {
  const std::size_t numFeatures = adapter.numFeatures();
  const std::size_t numTrained = numFeatures + node.pairCandidates.size();
  BestCandidates best;
  workers.forEachInOrder(
      numTrained + (oblique ? 1 : 0),
      [&](std::size_t task) {
        workers.checkInterrupted();
        if (task == numTrained) return bestObliqueCandidate(adapter, problem, objective, options, workers);
        return trainCandidate(adapter, node, problem, columns, objective, options.pairScale, task);
      },
      [&](std::size_t task, Candidate&& candidate) {
        if (task < numFeatures) {
          // strictly better only: ties keep the lower feature, and a router
          // without leaves (negative infinity) is never kept
          if (candidate.score > best.univariate.score) best.univariate = std::move(candidate);
        } else if (task == numTrained) {
          best.oblique = std::move(candidate);
        } else if (pairPrecedes(candidate, best.pair)) {
          best.pair = std::move(candidate);
        }
      });
  return best;
}

// Below this many samples per part a node's care set is built in fewer
// parts: handing out the parts would cost more than it saves.
constexpr std::size_t kMinSamplesPerPart = 256;

// The leaf each of `samples` (some consecutive samples of the node, in
// increasing order) reaches through each child: entry t * K + k for sample t
// and child k. Through its own child, found from the children's lists, that
// is the leaf it reaches now; through the others it is walked to.
std::vector<std::uint32_t> leavesThroughChildren(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                                 const std::vector<unsigned long>& children, const RunPaths& paths,
                                                 const std::vector<unsigned long long>& samples) {
  const std::size_t K = children.size();
  std::vector<std::uint32_t> leaves(samples.size() * K);
  if (samples.empty()) return leaves;
  std::vector<std::size_t> own(samples.size(), K);  // K: in no child's list
  for (std::size_t k = 0; k < K; ++k) {
    const std::vector<unsigned long long>& list = samplesPerNode.at(children[k]);
    std::size_t t = 0;  // a child's list is part of its parent's, both in increasing order
    for (auto s = std::lower_bound(list.begin(), list.end(), samples.front()); s != list.end() && *s <= samples.back();
         ++s) {
      while (t < samples.size() && samples[t] < *s) ++t;
      if (t == samples.size() || samples[t] != *s) {
        throw std::logic_error("tao::optimizeNodeInPlace: a child's samples are not its node's");
      }
      own[t] = k;
    }
  }
  try {
    // The samples that walk from child k, all at once.
    std::vector<unsigned long long> walkers;
    std::vector<std::size_t> positions;
    std::vector<std::uint32_t> reached;
    for (std::size_t k = 0; k < K; ++k) {
      walkers.clear();
      positions.clear();
      for (std::size_t t = 0; t < samples.size(); ++t) {
        if (own[t] == k) {
          leaves[t * K + k] = paths.leafOf.at(samples[t]);
        } else {
          walkers.push_back(samples[t]);
          positions.push_back(t);
        }
      }
      reached.resize(walkers.size());
      paths.routes.leavesFrom(children[k], walkers.data(), walkers.size(), reached.data());
      for (std::size_t i = 0; i < positions.size(); ++i) leaves[positions[i] * K + k] = reached[i];
    }
  } catch (...) {
    // The failure of the first sample, child by child, as one walk after another meets it.
    for (std::size_t t = 0; t < samples.size(); ++t) {
      for (std::size_t k = 0; k < K; ++k) {
        k == own[t] ? paths.leafOf.at(samples[t]) : paths.routes.leafFrom(children[k], samples[t]);
      }
    }
    throw;
  }
  return leaves;
}

// The care set built from consecutive parts of the sample list on the
// workers; the same care set as one call on the whole list.
NodeCareSet buildCareSet(const TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         const RunPaths* paths, unsigned long nodeId, const std::vector<unsigned long>& children,
                         WorkerPool& workers) {
  const std::vector<unsigned long long>& nodeSamples = samplesPerNode.at(nodeId);
  if (paths == nullptr) return adapter.buildCareSet(nodeSamples, children);
  const std::size_t numParts = workers.rangeCount(nodeSamples.size(), kMinSamplesPerPart);
  if (numParts == 1) {
    return adapter.buildCareSet(nodeSamples, children,
                                leavesThroughChildren(samplesPerNode, children, *paths, nodeSamples));
  }
  std::vector<NodeCareSet> parts(numParts);
  workers.forEachRange(nodeSamples.size(), numParts, [&](std::size_t part, std::size_t begin, std::size_t end) {
    const std::vector<unsigned long long> samples(nodeSamples.begin() + begin, nodeSamples.begin() + end);
    parts[part] =
        adapter.buildCareSet(samples, children, leavesThroughChildren(samplesPerNode, children, *paths, samples));
  });
  return joinCareSets(std::move(parts));
}

// The values of all features at a care set's training rows are gathered at
// once when they take at most this share of X's size: the care sets of the
// largest nodes, which set a sweep's peak memory, gather one feature at a time.
constexpr std::size_t kColumnsShareOfX = 4;

// Nodes holding at least this share of all samples count as large.
constexpr std::size_t kLargeNodeShare = 2;
// Below this many samples the lists of a node are too small for their pages
// to matter, and trimming the heap (which walks all of it) would cost more
// than the node's own work: refinements of small data come in long series.
constexpr std::size_t kTrimMinSamples = 100000;

// The work on a large node allocates and frees lists several times the size
// of its sample list, and glibc keeps freed heap pages resident. Handing them
// back before each large node keeps a sweep's resident memory close to what
// it uses at any one time. With more threads every thread keeps a heap of its
// own, and trimming them all costs several times what one heap does, more
// than the pages are worth: the caller's one thread alone trims, and not
// while other threads of its pool work on other nodes.
void releaseFreedMemory(std::size_t nodeSamples, std::size_t allSamples, const WorkerPool& workers) {
#if defined(__GLIBC__)
  if (workers.size() == 1 && !workers.isPart() && allSamples >= kTrimMinSamples && nodeSamples * kLargeNodeShare >= allSamples) {
    malloc_trim(0);
  }
#endif
}

// Whether the node's router has no features and sends every bin to `child`:
// it routes exactly as a fresh dummy to that child would.
bool isDummyTo(const ShapeFunctionNode& node, unsigned long long child) {
  return node.features.empty() && !node.binToPartition.empty() &&
         std::all_of(node.binToPartition.begin(), node.binToPartition.end(),
                     [child](unsigned long partition) { return partition == child; });
}

// A router with one finite bin and the bin of non-finite values, both sent to
// the care set's dummyChild.
std::unique_ptr<ClassificationDiscretizer> makeDummyRouter(const TaoAdapter& adapter, const TrainingProblem& problem) {
  auto router = makeClassificationDiscretizer(adapter.routerCriterion(), DiscretizerInputKind::Numeric);
  problem.train(*router, trainingValues(problem.care, problem.X, {0}), {0}, 1);
  if (router->isTrained()) return router;
  // Row 0 held no finite training value, so the router could not be grown
  // there. Its bins do not matter, only that it routes: grow it on a single
  // finite value instead.
  NodeCareSet anchor;
  anchor.trainLabels = {problem.care.dummyChild};
  anchor.trainWeights = {1.0f};
  const TrainingProblem anchored{anchor, problem.X, problem.classCounts, problem.params};
  anchored.train(*router, arma::Mat<float>(1, 1, arma::fill::zeros), {0}, 1);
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

// The penalty scale of the node's current router: none for a dummy, one per
// row for an oblique router, pairScale for a pair router, 1 for the others.
// The kind decides, since an oblique router on two rows is no pair.
double currentScale(const ShapeFunctionNode& node, double pairScale) {
  if (const auto* oblique = dynamic_cast<const ObliqueClassificationDiscretizer*>(node.innerDiscretizer.get())) {
    return static_cast<double>(oblique->rows().size());
  }
  return node.features.empty() ? 0.0 : node.features.size() == 2 ? pairScale : 1.0;
}

enum class Winner { Dummy, Current, Univariate, Pair, Oblique };

// Highest score wins; equal scores go to the earliest of dummy, current,
// univariate, pair, oblique. Absent candidates score negative infinity, so
// without an oblique router the rules are those of the other four, NaN
// scores included.
Winner decide(double D, double C, double U, double P, double O) {
  if (D >= C && D >= U && D >= P && D >= O) return Winner::Dummy;
  if (C >= U && C >= P && C >= O) return Winner::Current;
  if (U >= P && U >= O) return Winner::Univariate;
  return O > P ? Winner::Oblique : Winner::Pair;
}

}  // namespace

bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         const RunPaths* paths, unsigned long nodeId, const RunOptions& options,
                         WorkerPool& workers) {
  ShapeFunctionNode& node = adapter.nodes().at(nodeId);
  const std::vector<unsigned long>& children = adapter.childIndices().at(nodeId);
  const std::vector<unsigned long long>& nodeSamples = samplesPerNode.at(nodeId);
  const unsigned long K = children.size();
  // Nothing is written until the winner is installed, so an interruption
  // anywhere before that leaves the node as it was.
  workers.checkInterrupted();
  if (node.leaf() || nodeSamples.empty() || K < 2) return false;

  releaseFreedMemory(nodeSamples.size(), adapter.X().n_cols, workers);
  const NodeCareSet care = buildCareSet(adapter, samplesPerNode, paths, nodeId, children, workers);
  if (care.samples.empty()) return false;
  const std::size_t priced = pricedSamples(options.penaltyScope, nodeSamples.size(), adapter.X().n_cols);
  const TaoObjective objective(care, adapter.X(), options.lambda, static_cast<double>(priced));

  const double C = objective.scoreCurrent(NodeRoute(node, adapter.X()), currentScale(node, options.pairScale), workers);
  const double D = objective.scoreDummy();

  const TrainingProblem problem{care, adapter.X(), {K}, adapter.innerParams()};
  const TrainingColumns columns(care, adapter.X(), adapter.X().n_elem * sizeof(float) / kColumnsShareOfX, workers);
  auto [univariate, pair, oblique] =
      bestCandidates(adapter, node, problem, columns, objective, options.oblique && K == 2, options, workers);

  switch (decide(D, C, univariate.score, pair.router ? pair.score : kAbsent, oblique.score)) {
    case Winner::Current:
      return false;
    case Winner::Dummy: {
      const unsigned long child = care.dummyChild;
      if (isDummyTo(node, child)) return false;  // the same routing: nothing changes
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
    case Winner::Oblique:
      if (!oblique.router) return false;
      install(node, std::move(oblique.router), std::move(oblique.binToChild), oblique.routingFeatures,
              oblique.routingFeatures, K);
      break;
  }
  adapter.refreshNodeBinMetadata(node, nodeSamples);
  return true;
}

bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         unsigned long nodeId, double lambda, double pairScale) {
  RunOptions options;
  options.lambda = lambda;
  options.pairScale = pairScale;
  WorkerPool callerOnly(1);
  return optimizeNodeInPlace(adapter, samplesPerNode, nullptr, nodeId, options, callerOnly);
}

}  // namespace tao
