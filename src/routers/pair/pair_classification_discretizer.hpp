#pragma once

#include <array>
#include <vector>

#include <armadillo>

#include "model/classification_discretizer.hpp"
#include "model/feature_info.hpp"
#include "model/learning_criterion.hpp"

// "Pair CART": a small classification tree over two logical features at once.
// Each internal node tests one column of one of the two features and sends
// the samples that are missing on that feature down a branch of its own; the
// leaves are the router's bins, numbered in node (creation) order. There is
// no extra bin for missing values: numLeaves() equals the bin count.
class PairClassificationDiscretizer : public ClassificationDiscretizer {
 public:
  // One routing record of the trained tree.
  struct Node {
    bool isLeaf = true;
    unsigned long long feature = 0;  // row of X that an internal node tests
    unsigned long long axis = 0;     // 0 or 1: the logical feature `feature` belongs to
    DiscretizerInputKind kind = DiscretizerInputKind::Numeric;
    double threshold = 0.0;  // numeric nodes send values <= threshold left; 0.5 for categorical nodes
    // Indices into `nodes`, always later than this node's own. `missing`
    // equals `left` or `right` when no training row was missing here.
    unsigned long long left = 0;
    unsigned long long right = 0;
    unsigned long long missing = 0;
    unsigned long long bin = 0;  // leaves only: 0 .. numLeaves()-1
  };

  // A node while the tree grows; its index in the build vector is the index
  // it gets in `nodes`.
  struct BuildNode : Node {
    std::vector<unsigned long long> samples;       // training rows that reach the node; released once split
    std::vector<std::vector<double>> classWeights;  // per output, per class: summed weight of `samples`
    double weight = 0.0;                            // summed weight of `samples`
    double impurity = 0.0;                          // impurity of `classWeights`
    unsigned long long depth = 0;                   // root 0
  };

  // The best split of one node. Each candidate carries the missing rows of
  // its own axis; the three row lists become the children's samples.
  struct Split {
    bool found = false;
    unsigned long long axis = 0;
    unsigned long long feature = 0;
    DiscretizerInputKind kind = DiscretizerInputKind::Numeric;
    double threshold = 0.0;
    double improvement = 0.0;  // weighted impurity decrease, relative to the root's weight
    std::vector<unsigned long long> leftSamples;
    std::vector<unsigned long long> rightSamples;
    std::vector<unsigned long long> missingSamples;
  };

  // `criterion` is checked when training computes its first impurity.
  PairClassificationDiscretizer(LearningCriterion criterion, FeatureInfo first, FeatureInfo second);
  ~PairClassificationDiscretizer() override = default;

  // `features` must have one entry per routing feature; its entries are not used.
  // minSamplesLeaf counts rows on each side of a candidate; maxDepth 0 means
  // no limit; maxLeaves 0 grows depth-first without limit, 1 keeps one leaf,
  // 2 and more grow best-first until maxLeaves - 1 splits are made.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<unsigned long>& y,
             const std::vector<unsigned long>& nClassesPerOutput, unsigned long minSamplesLeaf,
             double minImpurityDecrease, unsigned long maxDepth, unsigned long maxLeaves,
             const arma::Row<float>& sample_weights) override;
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // `featureValues` in `routingFeatures` order.
  unsigned long routeToBin(const std::vector<float>& featureValues) const override;

  // The bin of one sample given its values in `routingFeatures` order; needs a trained tree.
  unsigned long long routeValues(const std::vector<float>& values) const;
  // The first position of `feature` in `routingFeatures`.
  unsigned long long routingPosition(unsigned long long feature) const;
  // A numeric axis is missing when its value is NaN or infinite, any other
  // axis when none of its indicator values is at least 0.5.
  bool axisMissing(unsigned long long axis, const std::vector<float>& values) const;
  bool axisMissing(unsigned long long axis, const arma::Mat<float>& X, unsigned long long row) const;
  double impurity(const std::vector<std::vector<double>>& classWeights) const;
  // The candidate of lowest weighted child impurity (missing rows scored as a
  // third child); ties go to the earliest candidate: axis 0 before axis 1,
  // categorical columns in list order, numeric thresholds from low to high.
  Split bestSplit(const BuildNode& node, const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
                  const std::vector<unsigned long>& nClassesPerOutput, const arma::Row<float>& weights,
                  unsigned long minSamplesLeaf, double rootWeight) const;

  LearningCriterion criterion;
  std::array<FeatureInfo, 2> logicalFeatures;  // axis 0, axis 1
  // Columns of axis 0 followed by those of axis 1: the order of routing values.
  arma::Col<unsigned long long> routingFeatures;
  // Axis a owns positions [axisOffsets[a], axisOffsets[a+1]) of routingFeatures.
  std::array<unsigned long long, 3> axisOffsets;
  std::vector<Node> nodes;  // the trained tree, root first; empty until trained

 private:
  class Growth;  // one run of tree growth over one training set

  void resetOutputs();
  // Numbers the leaves in node order and moves their rows and statistics
  // into the per-bin outputs; marks the router trained.
  void finalise(std::vector<BuildNode>& build);
};
