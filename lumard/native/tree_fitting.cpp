#include "tree_fitting.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "model/node_route.hpp"
#include "model/node_statistics.hpp"
#include "model/tree_walker.hpp"
#include "routers/criteria/criterion.hpp"
#include "routers/factory/classification_factory.hpp"
#include "routers/regression/regression_factory.hpp"
#include "tree_grower.hpp"

namespace lumard {

namespace {

// Each child of a tree split must keep the tree's minimum leaf size, so the
// routers that make the split are held to it as well.
unsigned long routerMinSamplesLeaf(const TreeOptions& options) {
  // With 5 for the router and 20 for the tree, routers are trained with 20.
  return std::max(options.router.minSamplesLeaf, options.minSamplesLeaf);
}

// Gives the grower what depends on class labels: how impure a list of samples is, and a router
// trained on chosen samples. It holds references to y, weights and options, so these must outlive
// it.
class ClassificationTask {
 public:
  ClassificationTask(const arma::Mat<unsigned long>& y, const arma::Row<float>& weights, const TreeOptions& options)
      : y_(y), weights_(weights), options_(options) {
    for (arma::uword o = 0; o < y.n_rows; ++o) {
      // Classes are numbered from 0, so labels 0 and 2 give 3 classes, with class 1 left without
      // weight. Armadillo has no maximum for an empty row, hence the fixed 1 when there are no
      // samples.
      nClassesPerOutput_.push_back(y.n_cols == 0 ? 1 : y.row(o).max() + 1);
    }
  }

  // Mean over outputs, as the tree's impurity decrease is reported per output.
  double impurity(const SampleList& samples) const {
    const auto classWeights = classWeightsOf(samples, y_, weights_, nClassesPerOutput_);
    const double total = options_.criterion == LearningCriterion::Entropy ? Criterion::entropy(classWeights)
                                                                          : Criterion::gini(classWeights);
    return total / static_cast<double>(nClassesPerOutput_.size());
  }

  std::shared_ptr<Router> trainRouter(const FeatureInfo& feature, const arma::Mat<float>& Xs,
                                      const arma::uvec& columns) const {
    std::shared_ptr<ClassificationDiscretizer> router = makeClassificationDiscretizer(options_.criterion, feature);
    // Only y and weights are cut down here. Xs is passed on as it came, so its columns must
    // already be these samples, in the order of `columns`.
    const arma::Mat<unsigned long> ys = y_.cols(columns);
    const arma::Row<float> ws = weights_.cols(columns);
    trainClassificationDiscretizer(*router, feature, Xs, ys, nClassesPerOutput_, routerMinSamplesLeaf(options_),
                                   options_.router.minImpurityDecrease, options_.router.maxDepth,
                                   options_.router.maxLeaves, ws);
    return router;
  }

  const std::vector<unsigned long>& nClassesPerOutput() const { return nClassesPerOutput_; }

 private:
  const arma::Mat<unsigned long>& y_;
  const arma::Row<float>& weights_;
  const TreeOptions& options_;
  std::vector<unsigned long> nClassesPerOutput_;
};

class RegressionTask {
 public:
  RegressionTask(const arma::Mat<float>& y, const arma::Row<float>& weights, const TreeOptions& options)
      : y_(y), weights_(weights), options_(options) {}

  // Mean over outputs of the weighted variance or of the weighted mean
  // absolute deviation about the weighted median.
  double impurity(const SampleList& samples) const {
    double W = 0.0;
    // Summed in double, as a float sum would lose small weights once it grows large.
    for (const unsigned long long s : samples) W += weights_(s);
    double total = 0.0;
    if (options_.criterion == LearningCriterion::SquaredError) {
      std::vector<std::vector<double>> moments(y_.n_rows, std::vector<double>(2, 0.0));
      for (arma::uword j = 0; j < y_.n_rows; ++j) {
        for (const unsigned long long s : samples) {
          // Weights 2 and 1 with targets 1 and 3 give the moments 5 (2 + 3) and 11 (2 + 9), with W
          // = 3.
          const double wt = static_cast<double>(weights_(s)) * y_(j, s);
          moments[j][0] += wt;
          moments[j][1] += wt * y_(j, s);
        }
      }
      total = Criterion::squaredError(moments, W);
    } else {
      std::vector<float> targets(samples.size());
      std::vector<float> targetWeights(samples.size());
      // Weights do not depend on the output, so they are gathered once; targets is refilled per
      // output in the same order, which keeps each target beside its weight.
      for (std::size_t t = 0; t < samples.size(); ++t) targetWeights[t] = weights_(samples[t]);
      for (arma::uword j = 0; j < y_.n_rows; ++j) {
        for (std::size_t t = 0; t < samples.size(); ++t) targets[t] = y_(j, samples[t]);
        total += Criterion::absoluteError(targets, targetWeights).meanAbsDeviation;
      }
    }
    return total / static_cast<double>(y_.n_rows);
  }

  std::shared_ptr<Router> trainRouter(const FeatureInfo& feature, const arma::Mat<float>& Xs,
                                      const arma::uvec& columns) const {
    std::shared_ptr<RegressionDiscretizer> router = makeRegressionDiscretizer(options_.criterion, feature);
    const arma::Mat<float> ys = y_.cols(columns);
    const arma::Row<float> ws = weights_.cols(columns);
    trainRegressionDiscretizer(*router, feature, Xs, ys, routerMinSamplesLeaf(options_),
                               options_.router.minImpurityDecrease, options_.router.maxDepth,
                               options_.router.maxLeaves, ws);
    return router;
  }

 private:
  const arma::Mat<float>& y_;
  const arma::Row<float>& weights_;
  const TreeOptions& options_;
};

// The rows of X in which a sample of positive weight is missing for the logical feature the row belongs to:
// a numeric row holds a value that is not finite, a categorical group none of its categories (no value >= 0.5).
std::vector<unsigned long long> missingInTraining(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                                  const TreeOptions& options) {
  std::vector<unsigned long long> missing;
  for (const FeatureInfo& feature : logicalFeatures(X.n_rows, options.categoricalGroups)) {
    bool found = false;
    for (arma::uword s = 0; s < X.n_cols && !found; ++s) found = weights(s) > 0.0f && isMissingFor(feature, X, s);
    if (found) missing.insert(missing.end(), feature.columns.begin(), feature.columns.end());
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

void resetTree(LumardTree& tree, const TreeOptions& options, const arma::Mat<float>& X,
               const arma::Row<float>& weights) {
  tree.nodes.clear();
  tree.childIndices.clear();
  tree.rootIndex = 0;
  tree.criterion_ = options.criterion;
  tree.innerParams = options.router;
  tree.missingInTraining = missingInTraining(X, weights, options);
}

// The bin of each of `samples` under the node's router, in list order.
std::vector<unsigned long> binsOf(const ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
                                  const arma::Mat<float>& X) {
  std::vector<unsigned long> bins(samples.size());
  const NodeRoute route(node, X);
  for (std::size_t t = 0; t < samples.size(); ++t) {
    bins[t] = route.bin(samples[t]);
    // The bin serves as an index into binToPartition, so with 4 entries only 0 to 3 pass. Throwing
    // here keeps a bad bin from reaching the fill functions.
    if (bins[t] >= node.binToPartition.size()) throw std::runtime_error("bin out of range");
  }
  return bins;
}

// Per-bin statistics of every internal node, exactly as refinement rewrites
// them after installing a router: fill(node, samples, bins).
template <typename Fill>
void fillAllBins(LumardTree& tree, const arma::Mat<float>& X, const std::vector<std::vector<unsigned long long>>& lists,
                 Fill fill) {
  for (ShapeFunctionNode& node : tree.nodes) {
    // Leaves have no router to ask for a bin, so they are passed over. The lists are indexed by
    // node id.
    if (!node.leaf()) fill(node, lists[node.index], binsOf(node, lists[node.index], X));
  }
}

}  // namespace

void fitClassificationTree(ClassificationLumardTree& tree, const arma::Mat<float>& X,
                           const arma::Mat<unsigned long>& y, const arma::Row<float>& weights,
                           const TreeOptions& options) {
  const ClassificationTask task(y, weights, options);
  resetTree(tree, options, X, weights);
  TreeGrower<ClassificationTask>(task, options, X, weights).grow(tree);

  tree.nClassesPerOutput = task.nClassesPerOutput();
  const auto lists = samplesPerNode(tree, X);
  tree.nodeClassWeights.resize(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    tree.nodeClassWeights[i] = classWeightsOf(lists[i], y, weights, tree.nClassesPerOutput);
  }
  fillAllBins(tree, X, lists, [&](ShapeFunctionNode& node, const auto& samples, const auto& bins) {
    fillClassificationBins(node, samples, bins, y, weights, tree.nClassesPerOutput);
  });
  tree.fitted = true;
}

void fitRegressionTree(RegressionLumardTree& tree, const arma::Mat<float>& X, const arma::Mat<float>& y,
                       const arma::Row<float>& weights, const TreeOptions& options) {
  const RegressionTask task(y, weights, options);
  resetTree(tree, options, X, weights);
  TreeGrower<RegressionTask>(task, options, X, weights).grow(tree);

  const auto lists = samplesPerNode(tree, X);
  tree.nOutputs = y.n_rows;
  tree.leafValues.resize(tree.nodes.size());
  tree.nodeMoments.resize(tree.nodes.size());
  tree.nodeNumSamples.resize(tree.nodes.size());
  // Internal nodes keep the statistics of their samples too, for inspection;
  // moments are kept for squared error only, as refinement keeps them.
  const bool squared = options.criterion == LearningCriterion::SquaredError;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const auto& samples = lists[i];
    if (squared) {
      MeanLeaf leaf = meanLeafOf(samples, y, weights, y.n_rows);
      tree.leafValues[i] = std::move(leaf.values);
      tree.nodeMoments[i] = std::move(leaf.moments);
    } else {
      tree.leafValues[i] = medianLeafOf(samples, y, weights, y.n_rows);
      tree.nodeMoments[i].clear();
    }
    tree.nodeNumSamples[i] = samples.size();
  }
  fillAllBins(tree, X, lists, [&](ShapeFunctionNode& node, const auto& samples, const auto& bins) {
    fillRegressionBins(node, samples, bins, y, weights, squared);
  });
  tree.fitted = true;
}

}  // namespace lumard
