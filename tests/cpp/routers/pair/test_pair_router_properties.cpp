/*
 * Draws small random training problems from seeded generators and holds a pair router to two
 * standards. The first test trains a router, checks its node layout, recounts from the raw rows
 * what each bin reports, and trains again to show that nothing of the earlier run survives. The
 * second does not train: it builds one node by hand and compares bestSplit with a slow search over
 * the candidate splits of both axes. The two tests share the helpers for weights and class
 * tallies, so an empty weight row means a weight of one per row throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "routers/pair/pair_training.hpp"

// Randomised checks over many small training sets: numeric, categorical and
// unexpected axis kinds, shared rows, missing values, zero and fractional
// weights, several outputs.

namespace {

using pair_training::GrowthLimits;
using pair_training::routingValues;
using pair_training::train;
using Pair = PairClassificationDiscretizer;
using Rows = std::vector<unsigned long long>;
using ClassWeights = std::vector<std::vector<double>>;

// Small enough that axes often share rows: two categorical axes with three of the five rows each
// must overlap in at least one.
constexpr arma::uword kFeatureRows = 5;
// The reference search treats this kind by what it fails to equal: missingOn takes the indicator
// branch because it is not Numeric, and candidatesOn takes the threshold branch because it is not
// Categorical.
const DiscretizerInputKind kUnexpectedKind = static_cast<DiscretizerInputKind>(7);

// Samples are columns: X has one row per feature and y one row per output. Labels in row o of y
// stay below nClassesPerOutput[o].
struct Problem {
  LearningCriterion criterion;
  FeatureInfo first;
  FeatureInfo second;
  arma::Mat<float> X;
  arma::Mat<unsigned long> y;
  std::vector<unsigned long> nClassesPerOutput;
  arma::Row<float> weights;  // empty in about a third of the problems
  GrowthLimits limits;
};

// Every draw advances one shared engine, so the seed and the order of the calls fix the whole
// sequence. Adding or moving a draw changes all the problems that follow it.
class ProblemSource {
 public:
  explicit ProblemSource(unsigned seed) : rng_(seed) {}

  Problem next() {
    Problem p;
    p.criterion = pick<LearningCriterion>({LearningCriterion::Gini, LearningCriterion::Entropy});
    p.first = axis();
    p.second = axis();
    // Zero is in range, so training on an empty set is covered too.
    const arma::uword samples = uniform(0, 30);
    p.X.set_size(kFeatureRows, samples);
    p.X.imbue([this] { return value(); });
    const arma::uword outputs = uniform(1, 3);
    p.y.set_size(outputs, samples);
    for (arma::uword o = 0; o < outputs; ++o) {
      p.nClassesPerOutput.push_back(uniform(1, 4));
      // The class count is at least 1, so the unsigned subtraction cannot wrap; with one class
      // every label is 0.
      for (arma::uword r = 0; r < samples; ++r) p.y(o, r) = uniform(0, p.nClassesPerOutput[o] - 1);
    }
    if (uniform(0, 2) > 0) {
      p.weights.set_size(samples);
      p.weights.imbue([this] { return pick<float>({0.0f, 1e-3f, 0.5f, 1.0f, 2.5f}); });
    }
    // Values are matched to the limits by position. A repeated zero raises its odds: the second
    // setting is 0.0 in half of the problems, the last is 0 in a third.
    p.limits = {pick<unsigned long>({0, 1, 2, 3}), pick({0.0, 0.0, 0.01, 0.2}), pick<unsigned long>({0, 0, 1, 2, 3}),
                pick<unsigned long>({0, 0, 1, 2, 3, 5})};
    return p;
  }

  // Shuffles all row numbers and keeps a prefix of random length, so the rows are distinct, in no
  // particular order, and possibly none at all.
  Rows shuffledSubset(arma::uword samples) {
    Rows rows(samples);
    std::iota(rows.begin(), rows.end(), 0ull);
    std::shuffle(rows.begin(), rows.end(), rng_);
    rows.resize(uniform(0, samples));
    return rows;
  }

  // The list must not be empty, since size() - 1 would wrap around.
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return *(choices.begin() + uniform(0, choices.size() - 1));
  }

 private:
  // Both ends are included, and lo must not exceed hi.
  unsigned long uniform(unsigned long lo, unsigned long hi) {
    return std::uniform_int_distribution<unsigned long>(lo, hi)(rng_);
  }

  // Of the ten equally likely draws, 0 to 3 give a numeric axis, 4 to 8 a categorical one and 9
  // the unexpected kind. Cutting a shuffled list keeps the columns of an axis distinct.
  FeatureInfo axis() {
    const unsigned long kind = uniform(0, 9);
    if (kind < 4) return pair_training::numeric(uniform(0, kFeatureRows - 1));
    Rows rows(kFeatureRows);
    std::iota(rows.begin(), rows.end(), 0ull);
    std::shuffle(rows.begin(), rows.end(), rng_);
    rows.resize(kind < 9 ? uniform(1, 3) : uniform(1, 2));
    return {kind < 9 ? DiscretizerInputKind::Categorical : kUnexpectedKind, arma::Col<unsigned long long>(rows)};
  }

  // Few distinct values so that ties, indicator values and gap-rule
  // neighbours are common.
  float value() {
    // The thresholds are cumulative percentages: 6% NaN, 3% plus infinity, 2% minus infinity, 4%
    // the float just above 1, 40% a plain 0 or 1, and the remaining 45% quarter steps.
    const unsigned long u = uniform(0, 99);
    if (u < 6) return std::numeric_limits<float>::quiet_NaN();
    if (u < 9) return std::numeric_limits<float>::infinity();
    if (u < 11) return -std::numeric_limits<float>::infinity();
    if (u < 15) return std::nextafter(1.0f, 2.0f);
    if (u < 55) return static_cast<float>(uniform(0, 1));
    // Runs from -1 to 3 and hits 0.5 exactly (0.25 * 6 - 1), the boundary of the indicator test.
    return 0.25f * static_cast<float>(uniform(0, 16)) - 1.0f;
  }

  std::mt19937_64 rng_;
};

arma::Row<float> effectiveWeights(const Problem& p) {
  return p.weights.is_empty() ? arma::Row<float>(p.X.n_cols, arma::fill::ones) : p.weights;
}

// Sums weights into stats[output][class]. The vectors are sized from the class counts, not from
// the labels seen, so a class without rows keeps an entry of 0.
ClassWeights tally(const Problem& p, const arma::Row<float>& weights, const Rows& rows) {
  ClassWeights stats;
  for (const unsigned long classes : p.nClassesPerOutput) stats.emplace_back(classes, 0.0);
  for (const unsigned long long r : rows) {
    for (arma::uword o = 0; o < p.y.n_rows; ++o) stats[o][p.y(o, r)] += weights(r);
  }
  return stats;
}

double weightOf(const arma::Row<float>& weights, const Rows& rows) {
  double total = 0.0;
  for (const unsigned long long r : rows) total += weights(r);
  return total;
}

// Checks the tree's shape: bins in node order, children after their parent,
// consecutive, and the depth and split limits respected.
void checkShape(const Pair& router, const GrowthLimits& limits) {
  // Filled in by parents: a node's depth is final when the loop reaches it only because children
  // have larger indices, which the assertion on node.left enforces.
  std::vector<unsigned long long> depth(router.nodes.size(), 0);
  unsigned long long bins = 0;
  unsigned long long splits = 0;
  for (std::size_t i = 0; i < router.nodes.size(); ++i) {
    const Pair::Node& node = router.nodes[i];
    if (node.isLeaf) {
      EXPECT_EQ(node.bin, bins++);
      if (limits.maxDepth > 0) EXPECT_LE(depth[i], limits.maxDepth);
      continue;
    }
    ++splits;
    ASSERT_GT(node.left, i);
    ASSERT_EQ(node.right, node.left + 1);
    // Missing rows either follow one of the two sides or get a node of their own, placed directly
    // after the right child.
    ASSERT_TRUE(node.missing == node.left || node.missing == node.right || node.missing == node.right + 1);
    ASSERT_LT(node.missing, router.nodes.size());
    for (const unsigned long long child : {node.left, node.right, node.missing}) depth[child] = depth[i] + 1;
  }
  EXPECT_EQ(router.numLeaves(), bins);
  // The limit is tested against splits, not bins. A limit of 3 allows two splits, which give three
  // bins, or up to five when both have a separate missing node.
  if (limits.maxLeaves > 0) EXPECT_LT(splits, limits.maxLeaves);
}

// Depth-first growth numbers a node's children when it is split, before the
// subtree of its left child is grown.
void checkDepthFirstNumbering(const Pair& router) {
  // Counts the nodes numbered so far, starting with the root. If the root has its own missing
  // node, its children are 1, 2 and 3, and the next node to split must number its left child 4.
  unsigned long long created = 1;
  const std::function<void(unsigned long long)> replay = [&](unsigned long long i) {
    const Pair::Node& node = router.nodes[i];
    if (node.isLeaf) return;
    EXPECT_EQ(node.left, created);
    const bool ownMissing = node.missing != node.left && node.missing != node.right;
    created += ownMissing ? 3 : 2;
    replay(node.left);
    replay(node.right);
    if (ownMissing) replay(node.missing);
  };
  replay(0);
  EXPECT_EQ(created, router.nodes.size());
}

// Every training row sits in exactly one bin, is routed there by routeToBin
// and transform, and the per-bin outputs are recounts of the bin's rows.
void checkBins(const Pair& router, const Problem& p) {
  const arma::Row<float> weights = effectiveWeights(p);
  const std::vector<Rows>& bins = router.inSampleDiscretizations();
  ASSERT_EQ(bins.size(), router.numLeaves());
  ASSERT_EQ(router.leafNumSamples().size(), bins.size());
  ASSERT_EQ(router.leafNodeWeights().size(), bins.size());
  ASSERT_EQ(router.leafStats.size(), bins.size());
  arma::Row<unsigned long> routed;
  router.transform(p.X, routed);
  // Counts how many bins hold each row; at() below throws if a bin names a row that does not
  // exist.
  std::vector<int> seen(p.X.n_cols, 0);
  for (unsigned long b = 0; b < bins.size(); ++b) {
    for (const unsigned long long r : bins[b]) {
      ++seen.at(r);
      // Routing a single row and transforming the whole matrix are compared with the stored bin
      // separately, so a disagreement shows which path differs.
      EXPECT_EQ(router.routeToBin(routingValues(router, p.X, r)), b) << "row " << r;
      EXPECT_EQ(routed(r), b) << "row " << r;
    }
    EXPECT_EQ(router.leafNumSamples()[b], bins[b].size());
    EXPECT_DOUBLE_EQ(router.leafNodeWeights()[b], weightOf(weights, bins[b]));
    const ClassWeights expected = tally(p, weights, bins[b]);
    ASSERT_EQ(router.leafStats[b].size(), expected.size());
    for (std::size_t o = 0; o < expected.size(); ++o) {
      ASSERT_EQ(router.leafStats[b][o].size(), expected[o].size());
      for (std::size_t k = 0; k < expected[o].size(); ++k) EXPECT_DOUBLE_EQ(router.leafStats[b][o][k], expected[o][k]);
    }
  }
  for (const int count : seen) EXPECT_EQ(count, 1);
}

TEST(PairRouterProperties, RoutingAgreesWithTheTrainingBinsAndTheRecounts) {
  ProblemSource source(20261214);
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    const Problem p = source.next();
    Pair router(p.criterion, p.first, p.second);
    train(router, p.X, p.y, p.nClassesPerOutput, p.limits, p.weights);
    ASSERT_TRUE(router.isTrained());
    checkShape(router, p.limits);
    // The replay assumes depth-first growth, so it applies only when no leaf limit is set.
    if (p.limits.maxLeaves == 0) checkDepthFirstNumbering(router);
    checkBins(router, p);

    // Training again replaces everything; a leaf minimum of 0 or 1 grows the
    // same tree, since empty sides are never split off.
    const Pair first = router;
    GrowthLimits again = p.limits;
    // Swaps 0 and 1. The guard leaves larger minimums alone, as they would change the tree and
    // make the unsigned subtraction wrap.
    if (again.minSamplesLeaf <= 1) again.minSamplesLeaf = 1 - again.minSamplesLeaf;
    train(router, p.X, p.y, p.nClassesPerOutput, again, p.weights);
    pair_training::expectSameTraining(first, router);
  }
}

// One candidate of the exhaustive search: the rows on each side.
struct Candidate {
  Rows left;
  Rows right;
};

// On a numeric axis infinities count as missing, just like NaN. On the other kinds a row is
// missing when no indicator reaches 0.5; NaN fails that comparison, while plus infinity passes it.
bool missingOn(const FeatureInfo& axis, const arma::Mat<float>& X, unsigned long long r) {
  if (axis.kind == DiscretizerInputKind::Numeric) return !std::isfinite(X(axis.columns(0), r));
  return std::none_of(axis.columns.begin(), axis.columns.end(),
                      [&](unsigned long long c) { return X(c, r) >= 0.5f; });
}

// Every category test, or every cut between two distinct values more than
// 1e-7 apart, without regard to row order.
std::vector<Candidate> candidatesOn(const FeatureInfo& axis, const arma::Mat<float>& X, const Rows& present) {
  std::vector<Candidate> candidates;
  const auto divide = [&](const std::function<bool(unsigned long long)>& goesRight) {
    Candidate c;
    for (const unsigned long long r : present) (goesRight(r) ? c.right : c.left).push_back(r);
    candidates.push_back(std::move(c));
  };
  if (axis.kind == DiscretizerInputKind::Categorical) {
    // One test per category: rows with that indicator go right and the other present rows go left.
    // A row with several indicators set goes right in several candidates.
    for (const unsigned long long column : axis.columns) {
      divide([&](unsigned long long r) { return X(column, r) >= 0.5f; });
    }
    return candidates;
  }
  const unsigned long long column = axis.columns(0);
  std::vector<float> values;
  for (const unsigned long long r : present) {
    // NaN would break the ordering that sort relies on. It can still occur here on an axis of the
    // unexpected kind, where another column is enough to make the row present.
    if (!std::isnan(X(column, r))) values.push_back(X(column, r));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (std::size_t i = 1; i < values.size(); ++i) {
    const float lo = values[i - 1];
    // The sum is rounded to float, which decides close cases: 1 + 1e-7 rounds to the next float
    // above 1, so that neighbour is not greater than gapEnd and no cut separates the two.
    const float gapEnd = lo + 1e-7f;
    // Written as a negated <= so that NaN goes right, matching the test in checkSides.
    if (values[i] > gapEnd) divide([&](unsigned long long r) { return !(X(column, r) <= lo); });
  }
  return candidates;
}

// Uses the router's own impurity, so the search checks which split is chosen and not the impurity
// formula itself.
double impurityOf(const Pair& router, const Problem& p, const arma::Row<float>& weights, const Rows& rows) {
  return router.impurity(tally(p, weights, rows));
}

// Weighted mean impurity with the missing rows as a third side: weights 2, 1, 1 with impurities
// 0.5, 0, 0 give 1 / 4 = 0.25. A weightless node scores 0 for every candidate, which avoids 0 / 0.
double scoreOf(const Pair& router, const Problem& p, const arma::Row<float>& weights, const Rows& left,
               const Rows& right, const Rows& missing, double nodeWeight) {
  if (!(nodeWeight > 0.0)) return 0.0;
  double total = 0.0;
  for (const Rows* side : {&left, &right, &missing}) {
    total += weightOf(weights, *side) * impurityOf(router, p, weights, *side);
  }
  return total / nodeWeight;
}

// The lowest score of any allowed candidate (infinite when there is none)
// and the rows missing on each axis, in node order.
struct ExhaustiveResult {
  double best = std::numeric_limits<double>::infinity();
  std::array<Rows, 2> missing;
};

ExhaustiveResult searchExhaustively(const Pair& router, const Problem& p, const arma::Row<float>& weights,
                                    const Pair::BuildNode& node, unsigned long minSamplesLeaf) {
  ExhaustiveResult result;
  for (unsigned long long a = 0; a < 2; ++a) {
    const FeatureInfo& axis = router.logicalFeatures[a];
    Rows present;
    for (const unsigned long long r : node.samples) {
      (missingOn(axis, p.X, r) ? result.missing[a] : present).push_back(r);
    }
    for (const Candidate& c : candidatesOn(axis, p.X, present)) {
      // Emptiness is tested separately because a minimum of 0 would let an empty side through. The
      // missing rows have no minimum size.
      if (c.left.empty() || c.right.empty() || c.left.size() < minSamplesLeaf || c.right.size() < minSamplesLeaf) {
        continue;
      }
      result.best =
          std::min(result.best, scoreOf(router, p, weights, c.left, c.right, result.missing[a], node.weight));
    }
  }
  return result;
}

// The split's rows are the node's rows, each on the side its own test sends it.
void checkSides(const Pair& router, const Problem& p, const Pair::BuildNode& node, const Pair::Split& split,
                unsigned long minSamplesLeaf) {
  const FeatureInfo& axis = router.logicalFeatures.at(split.axis);
  EXPECT_EQ(split.kind, axis.kind);
  EXPECT_NE(std::find(axis.columns.begin(), axis.columns.end(), split.feature), axis.columns.end());
  EXPECT_FALSE(split.leftSamples.empty());
  EXPECT_FALSE(split.rightSamples.empty());
  EXPECT_GE(split.leftSamples.size(), minSamplesLeaf);
  EXPECT_GE(split.rightSamples.size(), minSamplesLeaf);
  const auto goesRight = [&](unsigned long long r) {
    const float x = p.X(split.feature, r);
    return split.kind == DiscretizerInputKind::Categorical ? x >= 0.5f : !(static_cast<double>(x) <= split.threshold);
  };
  for (const unsigned long long r : split.leftSamples) EXPECT_FALSE(goesRight(r)) << "row " << r;
  for (const unsigned long long r : split.rightSamples) EXPECT_TRUE(goesRight(r)) << "row " << r;
  // Sorting the joined sides and the node's rows compares them regardless of order, yet still
  // exposes a row that was lost or used twice.
  Rows all = split.leftSamples;
  all.insert(all.end(), split.rightSamples.begin(), split.rightSamples.end());
  all.insert(all.end(), split.missingSamples.begin(), split.missingSamples.end());
  Rows expected = node.samples;
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

TEST(PairRouterProperties, BestSplitMatchesAnExhaustiveSearch) {
  ProblemSource source(7);
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    const Problem p = source.next();
    const Pair router(p.criterion, p.first, p.second);
    const arma::Row<float> weights = effectiveWeights(p);
    Pair::BuildNode node;
    node.samples = source.shuffledSubset(p.X.n_cols);  // any row order
    node.classWeights = tally(p, weights, node.samples);
    node.weight = weightOf(weights, node.samples);
    node.impurity = router.impurity(node.classWeights);
    // The zero factor reaches the case where the root weighs nothing and the improvement is
    // expected to be 0.
    const double rootWeight = node.weight * source.pick({1.0, 2.5, 0.0});
    const unsigned long minSamplesLeaf = p.limits.minSamplesLeaf;

    const ExhaustiveResult expected = searchExhaustively(router, p, weights, node, minSamplesLeaf);
    const Pair::Split split =
        router.bestSplit(node, p.X, p.y, p.nClassesPerOutput, weights, minSamplesLeaf, rootWeight);
    ASSERT_EQ(split.found, std::isfinite(expected.best));
    if (!split.found) continue;
    checkSides(router, p, node, split, minSamplesLeaf);
    // Compared without sorting, so the missing rows must also keep the node's order.
    EXPECT_EQ(split.missingSamples, expected.missing[split.axis]);
    const double score =
        scoreOf(router, p, weights, split.leftSamples, split.rightSamples, split.missingSamples, node.weight);
    // Scores are compared rather than features or thresholds, because several candidates can tie
    // for the lowest score.
    EXPECT_NEAR(score, expected.best, 1e-12);
    // The gain is scaled by the node's share of the root weight: weight 4 of 10, impurity 0.5 and
    // score 0.25 give 0.4 * 0.25 = 0.1.
    const double improvement = rootWeight > 0.0 ? node.weight / rootWeight * (node.impurity - score) : 0.0;
    EXPECT_NEAR(split.improvement, improvement, 1e-12);
  }
}

}  // namespace
