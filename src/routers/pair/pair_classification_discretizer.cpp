#include "routers/pair/pair_classification_discretizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "routers/criteria/criterion.hpp"

namespace {

using Rows = std::vector<unsigned long long>;
using ClassWeights = std::vector<std::vector<double>>;
using BuildNode = PairClassificationDiscretizer::BuildNode;
using Split = PairClassificationDiscretizer::Split;

// 2^-52. Scores closer than this to the best so far do not replace it, and
// an improvement this far below the required decrease still counts.
constexpr double kTolerance = std::numeric_limits<double>::epsilon();

// Two adjacent sorted values closer than this (in single precision) get no
// threshold between them.
constexpr float kMinimumGap = 1e-7f;

ClassWeights zeroClassWeights(const std::vector<unsigned long>& nClassesPerOutput) {
  ClassWeights weights;
  weights.reserve(nClassesPerOutput.size());
  for (const unsigned long classes : nClassesPerOutput) weights.emplace_back(classes, 0.0);
  return weights;
}

void zeroFill(ClassWeights& stats) {
  for (auto& output : stats) std::fill(output.begin(), output.end(), 0.0);
}

// Adds w to the class of training row r in every output.
void addRow(ClassWeights& stats, const arma::Mat<unsigned long>& y, unsigned long long r, double w) {
  for (arma::uword o = 0; o < stats.size(); ++o) stats[o].at(y(o, r)) += w;
}

// A strict weak order even when NaN appears (only possible on axes of an
// unexpected kind): NaN sorts after every number.
bool lessNanLast(float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

// The search of one node's best split, one axis at a time.
class SplitSearch {
 public:
  SplitSearch(const PairClassificationDiscretizer& router, const BuildNode& node, const arma::Mat<float>& X,
              const arma::Mat<unsigned long>& y, const std::vector<unsigned long>& nClassesPerOutput,
              const arma::Row<float>& weights, unsigned long minSamplesLeaf, double rootWeight)
      : router_(router),
        node_(node),
        X_(X),
        y_(y),
        nClassesPerOutput_(nClassesPerOutput),
        weights_(weights),
        minSamplesLeaf_(minSamplesLeaf),
        rootWeight_(rootWeight) {}

  void searchAxis(unsigned long long axis) {
    partition(axis);
    if (router_.logicalFeatures.at(axis).kind == DiscretizerInputKind::Categorical) {
      searchCategorical(axis);
    } else {
      searchNumeric(axis);
    }
  }

  Split take() { return std::move(result_); }

 private:
  // Splits the node's rows, order kept, into present_ and missing_ on this axis.
  void partition(unsigned long long axis) {
    present_.clear();
    missing_.clear();
    ClassWeights missingStats = zeroClassWeights(nClassesPerOutput_);
    missingWeight_ = 0.0;
    for (const unsigned long long r : node_.samples) {
      if (router_.axisMissing(axis, X_, r)) {
        const double w = weights_(r);
        missing_.push_back(r);
        addRow(missingStats, y_, r, w);
        missingWeight_ += w;
      } else {
        present_.push_back(r);
      }
    }
    missingImpurity_ = router_.impurity(missingStats);
  }

  // A side below minSamplesLeaf rows, or an empty side (possible with
  // minSamplesLeaf 0), rules a candidate out: a split that leaves a child
  // with all its parent's rows makes no progress.
  bool sidesAllowed(unsigned long long leftCount, unsigned long long rightCount) const {
    return leftCount > 0 && rightCount > 0 && leftCount >= minSamplesLeaf_ && rightCount >= minSamplesLeaf_;
  }

  // Weighted impurity of the two sides and the missing rows as a third child.
  double score(double leftWeight, const ClassWeights& left, double rightWeight, const ClassWeights& right) const {
    if (!(node_.weight > 0.0)) return 0.0;
    double total = leftWeight * router_.impurity(left);
    total = std::fma(rightWeight, router_.impurity(right), total);
    total = std::fma(missingWeight_, missingImpurity_, total);
    return total / node_.weight;
  }

  // Takes the candidate when it beats the best by more than the tolerance
  // (or scores NaN); the first of equal candidates wins.
  bool offer(double candidateScore, unsigned long long axis, unsigned long long feature, double threshold) {
    if (!(candidateScore < bestScore_ - kTolerance) && !std::isnan(candidateScore)) return false;
    bestScore_ = candidateScore;
    result_.found = true;
    result_.axis = axis;
    result_.feature = feature;
    result_.kind = router_.logicalFeatures.at(axis).kind;
    result_.threshold = threshold;
    result_.improvement = rootWeight_ > 0.0 ? node_.weight / rootWeight_ * (node_.impurity - candidateScore) : 0.0;
    return true;
  }

  // One candidate per indicator column: that category against all others.
  void searchCategorical(unsigned long long axis) {
    const arma::Col<unsigned long long>& columns = router_.logicalFeatures.at(axis).columns;
    std::optional<unsigned long long> bestColumn;
    ClassWeights left = zeroClassWeights(nClassesPerOutput_);
    ClassWeights right = zeroClassWeights(nClassesPerOutput_);
    for (const unsigned long long c : columns) {
      zeroFill(left);
      zeroFill(right);
      double leftWeight = 0.0;
      double rightWeight = 0.0;
      unsigned long long rightCount = 0;
      for (const unsigned long long r : present_) {
        const double w = weights_(r);
        if (inCategory(c, r)) {
          addRow(right, y_, r, w);
          rightWeight += w;
          ++rightCount;
        } else {
          addRow(left, y_, r, w);
          leftWeight += w;
        }
      }
      if (!sidesAllowed(present_.size() - rightCount, rightCount)) continue;
      if (offer(score(leftWeight, left, rightWeight, right), axis, c, 0.5)) bestColumn = c;
    }
    if (!bestColumn) return;
    result_.leftSamples.clear();
    result_.rightSamples.clear();
    for (const unsigned long long r : present_) {
      (inCategory(*bestColumn, r) ? result_.rightSamples : result_.leftSamples).push_back(r);
    }
    result_.missingSamples = missing_;
  }

  // A NaN in the tested column counts as "not in the category", as it does
  // when a sample is routed.
  bool inCategory(unsigned long long column, unsigned long long r) const { return X_(column, r) >= 0.5f; }

  // One scan over the present rows in increasing value, moving one row at a
  // time from the right statistics to the left.
  void searchNumeric(unsigned long long axis) {
    const unsigned long long c = router_.logicalFeatures.at(axis).columns(0);
    std::vector<std::pair<float, unsigned long long>> sorted;  // (value, row), increasing value, ties in node order
    sorted.reserve(present_.size());
    ClassWeights right = zeroClassWeights(nClassesPerOutput_);
    for (const unsigned long long r : present_) {
      sorted.emplace_back(X_(c, r), r);
      addRow(right, y_, r, weights_(r));
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return lessNanLast(a.first, b.first); });

    ClassWeights left = zeroClassWeights(nClassesPerOutput_);
    const double presentWeight = node_.weight - missingWeight_;
    const unsigned long long count = sorted.size();
    double leftWeight = 0.0;
    std::optional<unsigned long long> bestCut;  // rows [0, bestCut) of `sorted` go left
    for (unsigned long long i = 1; i < count; ++i) {
      const unsigned long long moved = sorted[i - 1].second;
      const double w = weights_(moved);
      addRow(right, y_, moved, -w);
      addRow(left, y_, moved, w);
      leftWeight += w;
      if (i < minSamplesLeaf_) continue;
      if (count - i < minSamplesLeaf_) break;
      const float lo = sorted[i - 1].first;
      const float hi = sorted[i].first;
      const float gapEnd = lo + kMinimumGap;
      if (!(hi > gapEnd)) continue;
      const double mid = std::fma(static_cast<double>(hi), 0.5, static_cast<double>(lo) * 0.5);
      const double threshold = std::isfinite(mid) && mid != static_cast<double>(hi) ? mid : lo;
      if (offer(score(leftWeight, left, presentWeight - leftWeight, right), axis, c, threshold)) bestCut = i;
    }
    if (!bestCut) return;
    result_.leftSamples.clear();
    result_.rightSamples.clear();
    for (unsigned long long i = 0; i < count; ++i) {
      (i < *bestCut ? result_.leftSamples : result_.rightSamples).push_back(sorted[i].second);
    }
    result_.missingSamples = missing_;
  }

  const PairClassificationDiscretizer& router_;
  const BuildNode& node_;
  const arma::Mat<float>& X_;
  const arma::Mat<unsigned long>& y_;
  const std::vector<unsigned long>& nClassesPerOutput_;
  const arma::Row<float>& weights_;
  const unsigned long minSamplesLeaf_;
  const double rootWeight_;

  double bestScore_ = std::numeric_limits<double>::infinity();
  Split result_;

  // The current axis: the node's rows split by whether they are missing on
  // it, both in node order, and the missing rows' weight and impurity.
  Rows present_;
  Rows missing_;
  double missingWeight_ = 0.0;
  double missingImpurity_ = 0.0;
};

}  // namespace

// One run of tree growth: the build nodes and the training data they index.
class PairClassificationDiscretizer::Growth {
 public:
  Growth(const PairClassificationDiscretizer& router, const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
         const std::vector<unsigned long>& nClassesPerOutput, const arma::Row<float>& weights,
         unsigned long minSamplesLeaf, double minImpurityDecrease, unsigned long maxDepth)
      : router_(router),
        X_(X),
        y_(y),
        nClassesPerOutput_(nClassesPerOutput),
        weights_(weights),
        minSamplesLeaf_(minSamplesLeaf),
        minImpurityDecrease_(minImpurityDecrease),
        maxDepth_(maxDepth) {
    Rows all(X.n_cols);
    for (unsigned long long r = 0; r < all.size(); ++r) all[r] = r;
    build.push_back(makeBuildNode(std::move(all), 0));
    rootWeight_ = build.front().weight;
  }

  // Splits every node as soon as it is created: a node's left subtree is
  // grown completely before its right one, then its missing one.
  void growDepthFirst() {
    std::vector<unsigned long long> pending{0};  // a stack: the next node to grow is at the back
    while (!pending.empty()) {
      const unsigned long long index = pending.back();
      pending.pop_back();
      if (!maySplit(build[index])) continue;
      Split split = bestSplitOf(index);
      if (!acceptable(split)) continue;
      applySplit(index, std::move(split));
      const Node& node = build[index];
      if (node.missing != node.left && node.missing != node.right) pending.push_back(node.missing);
      pending.push_back(node.right);
      pending.push_back(node.left);
    }
  }

  // Makes up to maxLeaves - 1 splits, each time the leaf split of largest
  // improvement (first maximum in node order wins).
  void growBestFirst(unsigned long maxLeaves) {
    // A leaf's rows do not change while it stays a leaf, so its best split is
    // searched once and kept until it is applied.
    std::vector<std::optional<Split>> candidates;
    for (unsigned long splits = 1; splits < maxLeaves; ++splits) {
      candidates.resize(build.size());
      std::optional<unsigned long long> chosen;
      for (unsigned long long index = 0; index < build.size(); ++index) {
        if (!build[index].isLeaf || !maySplit(build[index])) continue;
        if (!candidates[index]) candidates[index] = bestSplitOf(index);
        if (!acceptable(*candidates[index])) continue;
        if (!chosen || candidates[index]->improvement > candidates[*chosen]->improvement) chosen = index;
      }
      if (!chosen) return;
      applySplit(*chosen, std::move(*candidates[*chosen]));
    }
  }

  std::vector<BuildNode> build;  // root first; children are appended after their parent

 private:
  BuildNode makeBuildNode(Rows samples, unsigned long long depth) const {
    BuildNode node;
    node.depth = depth;
    node.classWeights = zeroClassWeights(nClassesPerOutput_);
    for (const unsigned long long r : samples) {
      const double w = weights_(r);
      node.weight += w;
      addRow(node.classWeights, y_, r, w);
    }
    node.samples = std::move(samples);
    node.impurity = router_.impurity(node.classWeights);
    return node;
  }

  // Appends the left, right and (when rows were missing) missing children.
  // Without missing rows, missing samples later follow the side that got
  // more training rows, the left one on a tie. Only leaves' rows are needed
  // afterwards, so the parent's are released: a chain of splits that peel
  // off one row each would otherwise hold a quadratic number of rows.
  void applySplit(unsigned long long index, Split split) {
    const unsigned long long depth = build[index].depth + 1;
    const unsigned long long leftIndex = build.size();
    const unsigned long long rightIndex = leftIndex + 1;
    unsigned long long missingIndex =
        split.leftSamples.size() < split.rightSamples.size() ? rightIndex : leftIndex;
    build.push_back(makeBuildNode(std::move(split.leftSamples), depth));
    build.push_back(makeBuildNode(std::move(split.rightSamples), depth));
    if (!split.missingSamples.empty()) {
      missingIndex = build.size();
      build.push_back(makeBuildNode(std::move(split.missingSamples), depth));
    }
    Node& node = build[index];
    node.isLeaf = false;
    node.feature = split.feature;
    node.axis = split.axis;
    node.kind = split.kind;
    node.threshold = split.threshold;
    node.left = leftIndex;
    node.right = rightIndex;
    node.missing = missingIndex;
    Rows().swap(build[index].samples);
  }

  bool maySplit(const BuildNode& node) const { return maxDepth_ == 0 || node.depth < maxDepth_; }

  // No purity test: a pure node is split whenever this passes.
  bool acceptable(const Split& split) const {
    return split.found && !(split.improvement + kTolerance < minImpurityDecrease_);
  }

  Split bestSplitOf(unsigned long long index) const {
    return router_.bestSplit(build[index], X_, y_, nClassesPerOutput_, weights_, minSamplesLeaf_, rootWeight_);
  }

  const PairClassificationDiscretizer& router_;
  const arma::Mat<float>& X_;
  const arma::Mat<unsigned long>& y_;
  const std::vector<unsigned long>& nClassesPerOutput_;
  const arma::Row<float>& weights_;
  const unsigned long minSamplesLeaf_;
  const double minImpurityDecrease_;
  const unsigned long maxDepth_;
  double rootWeight_ = 0.0;
};

PairClassificationDiscretizer::PairClassificationDiscretizer(LearningCriterion criterion, FeatureInfo first,
                                                             FeatureInfo second)
    : criterion(criterion), logicalFeatures{std::move(first), std::move(second)} {
  const arma::Col<unsigned long long>& columns0 = logicalFeatures[0].columns;
  const arma::Col<unsigned long long>& columns1 = logicalFeatures[1].columns;
  axisOffsets = {0, columns0.n_elem, columns0.n_elem + columns1.n_elem};
  if (columns0.is_empty() || columns1.is_empty()) {
    throw std::invalid_argument("pair CART logical features cannot be empty");
  }
  for (const FeatureInfo& feature : logicalFeatures) {
    if (feature.kind == DiscretizerInputKind::Numeric && feature.columns.n_elem != 1) {
      throw std::invalid_argument("pair CART continuous logical features require one column");
    }
  }
  routingFeatures = arma::join_cols(columns0, columns1);
}

void PairClassificationDiscretizer::resetOutputs() {
  clearTrainedOutputs();
  nodes.clear();
}

void PairClassificationDiscretizer::Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                                          const arma::Mat<unsigned long>& y,
                                          const std::vector<unsigned long>& nClassesPerOutput,
                                          unsigned long minSamplesLeaf, double minImpurityDecrease,
                                          unsigned long maxDepth, unsigned long maxLeaves,
                                          const arma::Row<float>& sample_weights) {
  resetOutputs();
  if (features.n_elem != routingFeatures.n_elem || X.n_cols != y.n_cols || y.n_rows != nClassesPerOutput.size()) {
    throw std::invalid_argument("invalid pair CART training shapes");
  }
  const arma::Row<float> ones =
      sample_weights.is_empty() ? arma::Row<float>(X.n_cols, arma::fill::ones) : arma::Row<float>();
  const arma::Row<float>& weights = sample_weights.is_empty() ? ones : sample_weights;
  if (weights.n_elem != X.n_cols) throw std::invalid_argument("pair CART sample weight length mismatch");
  if (arma::any(routingFeatures >= X.n_rows)) throw std::invalid_argument("pair CART feature out of range");
  // Class weights are indexed by class number.
  for (arma::uword r = 0; r < y.n_cols; ++r) {
    for (arma::uword o = 0; o < y.n_rows; ++o) {
      if (y(o, r) >= nClassesPerOutput[o]) throw std::invalid_argument("pair CART class label out of range");
    }
  }

  Growth growth(*this, X, y, nClassesPerOutput, weights, minSamplesLeaf, minImpurityDecrease, maxDepth);
  if (maxLeaves == 0) {
    growth.growDepthFirst();
  } else {
    growth.growBestFirst(maxLeaves);
  }
  finalise(growth.build);
}

void PairClassificationDiscretizer::finalise(std::vector<BuildNode>& build) {
  std::vector<Node> tree;
  std::vector<std::vector<unsigned long long>> binSamples;
  std::vector<unsigned long long> binCounts;
  std::vector<double> binWeights;
  std::vector<OutputStats> binStats;
  tree.reserve(build.size());
  for (BuildNode& node : build) {
    if (node.isLeaf) {
      node.bin = binSamples.size();
      binCounts.push_back(node.samples.size());
      binWeights.push_back(node.weight);
      binSamples.push_back(std::move(node.samples));
      binStats.push_back(std::move(node.classWeights));
    }
    tree.push_back(node);
  }
  nodes = std::move(tree);
  numLeaves_ = binSamples.size();
  inSampleDiscretizations_ = std::move(binSamples);
  leafNumSamples_ = std::move(binCounts);
  leafNodeWeights_ = std::move(binWeights);
  leafStats = std::move(binStats);
  trainingState = 1;
}

void PairClassificationDiscretizer::transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const {
  requireTrained();
  out.set_size(X.n_cols);
  std::vector<float> values(routingFeatures.n_elem);
  for (arma::uword i = 0; i < X.n_cols; ++i) {
    for (arma::uword j = 0; j < values.size(); ++j) values[j] = X(routingFeatures(j), i);
    out(i) = routeValues(values);
  }
}

unsigned long PairClassificationDiscretizer::routeToBin(const std::vector<float>& featureValues) const {
  requireTrained();
  return routeValues(featureValues);
}

unsigned long long PairClassificationDiscretizer::routeValues(const std::vector<float>& values) const {
  if (values.size() != routingFeatures.n_elem) {
    throw std::invalid_argument("pair router values do not match routing features");
  }
  const Node* node = &nodes.at(0);
  while (!node->isLeaf) {
    unsigned long long next = node->missing;
    if (!axisMissing(node->axis, values)) {
      const float x = values[routingPosition(node->feature)];
      if (node->kind == DiscretizerInputKind::Categorical) {
        next = x >= 0.5f ? node->right : node->left;
      } else {
        next = static_cast<double>(x) <= node->threshold ? node->left : node->right;
      }
    }
    node = &nodes.at(next);
  }
  return node->bin;
}

unsigned long long PairClassificationDiscretizer::routingPosition(unsigned long long feature) const {
  for (arma::uword p = 0; p < routingFeatures.n_elem; ++p) {
    if (routingFeatures(p) == feature) return p;
  }
  throw std::runtime_error("pair CART routing feature not found");
}

bool PairClassificationDiscretizer::axisMissing(unsigned long long axis, const std::vector<float>& values) const {
  const unsigned long long begin = axisOffsets.at(axis);
  if (logicalFeatures.at(axis).kind == DiscretizerInputKind::Numeric) return !std::isfinite(values.at(begin));
  for (unsigned long long p = begin; p < axisOffsets.at(axis + 1); ++p) {
    if (values.at(p) >= 0.5f) return false;
  }
  return true;
}

bool PairClassificationDiscretizer::axisMissing(unsigned long long axis, const arma::Mat<float>& X,
                                                unsigned long long row) const {
  return isMissingFor(logicalFeatures.at(axis), X, row);
}

double PairClassificationDiscretizer::impurity(const std::vector<std::vector<double>>& classWeights) const {
  switch (criterion) {
    case LearningCriterion::Gini:
      return Criterion::gini(classWeights);
    case LearningCriterion::Entropy:
      return Criterion::entropy(classWeights);
    default:
      throw std::invalid_argument("pair CART requires a classification criterion");
  }
}

PairClassificationDiscretizer::Split PairClassificationDiscretizer::bestSplit(
    const BuildNode& node, const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
    const std::vector<unsigned long>& nClassesPerOutput, const arma::Row<float>& weights,
    unsigned long minSamplesLeaf, double rootWeight) const {
  SplitSearch search(*this, node, X, y, nClassesPerOutput, weights, minSamplesLeaf, rootWeight);
  search.searchAxis(0);
  search.searchAxis(1);
  return search.take();
}
