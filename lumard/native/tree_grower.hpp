#pragma once

#include <limits>
#include <memory>
#include <vector>

#include <armadillo>

#include "routers/builder/tree_builder.hpp"
#include "tree_options.hpp"

namespace lumard {

using SampleList = std::vector<unsigned long long>;

// A node of the tree being grown and, once searched, its best split.
struct GrowthCandidate {
  unsigned long long depth = 0;
  double impurity = 0.0;
  double improvement = 0.0;  // weighted impurity decrease of the best split
  unsigned long nodeId = 0;
  SampleList samples;  // increasing order
  double weight = 0.0;

  // The best split: the winning router over logical feature `feature`, the
  // child of each of its bins, and the samples and impurity of each child.
  std::shared_ptr<Router> router;
  std::size_t feature = 0;
  std::vector<unsigned long> binToPartition;
  std::vector<SampleList> childSamples;
  std::vector<double> childImpurities;
  std::vector<std::size_t> rankedFeatures;  // logical features by decreasing improvement
};

// Greedy top-down growth shared by classification and regression trees. At a
// node every logical feature gets a router trained on the node's samples; the
// router whose routed partition decreases impurity most wins, each of its
// finite bins that received samples becomes a child and the remaining bins
// (the bin of missing values among them) go to the heaviest child. `Task`
// supplies what depends on the targets: impurities, router training and the
// tree's statistics.
template <typename Task>
class TreeGrower {
 public:
  TreeGrower(const Task& task, const TreeOptions& options, const arma::Mat<float>& X, const arma::Row<float>& weights)
      : task_(task), options_(options), X_(X), weights_(weights), features_(logicalFeatures(X.n_rows, options.categoricalGroups)) {}

  // Fills `tree` with the grown nodes and their routers; statistics are left
  // to the task.
  void grow(LumardTree& tree);

 private:
  struct Split {
    std::shared_ptr<Router> router;
    std::vector<unsigned long> binToPartition;
    std::vector<SampleList> childSamples;
    std::vector<double> childImpurities;
    double improvement = -std::numeric_limits<double>::infinity();
  };

  // What the routers of one node are trained on and route.
  struct Training {
    const arma::Mat<float>& X;        // columns of the node's weighted samples, every row of X
    arma::uvec columns;               // their columns in X
    const arma::Mat<float>& nodeX;    // columns of all the node's samples, in order
  };

  bool canSplit(GrowthCandidate& node);
  Split evaluate(const FeatureInfo& feature, const GrowthCandidate& node, const Training& training) const;
  std::vector<GrowthCandidate> makeChildren(const GrowthCandidate& node) const;
  void record(LumardTree& tree, const GrowthCandidate& parent, std::vector<GrowthCandidate>& children) const;
  std::vector<PairCandidate> pairCandidatesOf(const GrowthCandidate& node) const;
  double weightOf(const SampleList& samples) const;
  // The least weight a child may have: min_weight_fraction_leaf of the root's.
  double minWeightLeaf() const { return options_.minWeightFractionLeaf * totalWeight_; }
  // Positions in `samples` of the samples with positive weight.
  arma::uvec weightedPositions(const SampleList& samples) const;

  const Task& task_;
  const TreeOptions& options_;
  const arma::Mat<float>& X_;
  const arma::Row<float>& weights_;
  std::vector<FeatureInfo> features_;
  double totalWeight_ = 0.0;
};

}  // namespace lumard

#include "tree_grower_impl.hpp"
