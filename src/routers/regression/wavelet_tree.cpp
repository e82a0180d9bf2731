/*
 * Answers weighted rank, median and absolute-error queries over ranges of a fixed target sequence.
 * The WaveletTreeMAE constructor replaces each target by its rank among the sorted distinct
 * values, fills flat prefix sums and hands ranks and weights to a tree of WNode. Whole-range sums
 * are differences of the flat arrays; anything limited by rank descends from the root, translating
 * the range into child positions at each level. Two descents do this work: foldLE adds up what
 * lies at or below a rank, and rankExceeding finds the rank where a running amount passes a
 * budget.
 */
#include "routers/regression/wavelet_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// ---- WNode ----

WNode::WNode(const std::vector<std::int32_t>& ranks, const std::vector<double>& weights,
             const std::vector<double>& products, std::int32_t lo, std::int32_t hi)
    : lo(lo), hi(hi) {
  // Both buffers serve the construction only: every node copies what it needs into its own arrays,
  // so they may go once build returns.
  std::vector<Item> items(ranks.size());
  for (std::size_t k = 0; k < items.size(); ++k) items[k] = Item{ranks[k], weights[k], products[k]};
  std::vector<Item> scratch(items.size());
  build(items.data(), scratch.data(), items.size());
}

WNode::WNode(Item* items, Item* scratch, std::size_t m, std::int32_t lo, std::int32_t hi) : lo(lo), hi(hi) {
  build(items, scratch, m);
}

void WNode::build(Item* items, Item* scratch, std::size_t m) {
  // A node without elements stays without arrays, so both descents must test for an empty range
  // before they index one.
  if (m == 0 || hi < lo) return;
  prefixW.resize(m + 1);
  prefixWy.resize(m + 1);
  prefixW[0] = 0.0;
  prefixWy[0] = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    prefixW[k + 1] = prefixW[k] + items[k].weight;
    prefixWy[k + 1] = prefixWy[k] + items[k].weightTarget;
  }
  if (lo == hi) return;

  // Rounding down keeps lo <= mid < hi, so both children cover at least one rank and the recursion
  // ends: ranks 0..4 split into 0..2 and 3..4.
  const std::int32_t mid = lo + (hi - lo) / 2;
  leftCount.resize(m + 1);
  leftWeight.resize(m + 1);
  leftCount[0] = 0;
  leftWeight[0] = 0.0;
  // With ranks 2, 0, 1, 0 and mid 1, leftCount becomes 0, 0, 1, 2, 3. Positions [1, 2] then map to
  // [0, 1] in the left child and to [1, 0], an empty range, in the right one.
  for (std::size_t k = 0; k < m; ++k) {
    const bool goesLeft = items[k].rank <= mid;
    leftCount[k + 1] = leftCount[k] + (goesLeft ? 1 : 0);
    leftWeight[k + 1] = goesLeft ? leftWeight[k] + items[k].weight : leftWeight[k];
  }

  // Stable partition into the scratch space, which the children read; the
  // node's own item space becomes theirs to partition into.
  const std::size_t leftSize = static_cast<std::size_t>(leftCount[m]);
  // Keeping input order on each side is what lets leftCount serve as a position map; an unstable
  // partition would send ranges to the wrong elements.
  std::size_t nextLeft = 0;
  std::size_t nextRight = leftSize;
  for (std::size_t k = 0; k < m; ++k) scratch[items[k].rank <= mid ? nextLeft++ : nextRight++] = items[k];

  // The children overwrite items, so this node's arrays have to be complete by now. The
  // constructor called here is private, which rules out std::make_unique.
  left.reset(new WNode(scratch, items, leftSize, lo, mid));
  right.reset(new WNode(scratch + leftSize, items + leftSize, m - leftSize, mid + 1, hi));
}

// The left child's range is [leftCount[i], leftCount[j+1] - 1] and the right
// child's [i - leftCount[i], j - leftCount[j+1]]. When a >= mid the left child
// resolves at once and when a <= mid the right one does, so one path descends.
template <typename Value, typename Whole>
Value WNode::foldLE(std::int32_t i, std::int32_t j, std::int32_t a, const Whole& whole) const {
  if (j < i || a < lo) return Value{0};
  // At a leaf lo equals hi, so either this test or the one above it returns, and leftCount, which
  // leaves do not have, is never read.
  if (a >= hi) return whole(*this, i, j);
  const std::int32_t li = leftCount[i];
  const std::int32_t lj = leftCount[j + 1];
  return left->foldLE<Value>(li, lj - 1, a, whole) + right->foldLE<Value>(i - li, j - lj, a, whole);
}

std::int32_t WNode::countLE(std::int32_t i, std::int32_t j, std::int32_t a) const {
  return foldLE<std::int32_t>(i, j, a, [](const WNode&, std::int32_t first, std::int32_t last) {
    return last - first + 1;
  });
}

double WNode::sumWLE(std::int32_t i, std::int32_t j, std::int32_t a) const {
  return foldLE<double>(i, j, a, [](const WNode& node, std::int32_t first, std::int32_t last) {
    return node.prefixW[last + 1] - node.prefixW[first];
  });
}

double WNode::sumWyLE(std::int32_t i, std::int32_t j, std::int32_t a) const {
  return foldLE<double>(i, j, a, [](const WNode& node, std::int32_t first, std::int32_t last) {
    return node.prefixWy[last + 1] - node.prefixWy[first];
  });
}

// Walks down with the budget still to be passed. Going right subtracts the left amount, since
// those ranks come first in ascending order. The comparison is strict: with one unit weight at
// each of the ranks 0..3 and budget 2, the left half's 2 does not exceed 2, the budget drops to 0,
// and rank 2 is returned.
template <typename Amount, typename LeftAmount>
std::int32_t WNode::rankExceeding(std::int32_t i, std::int32_t j, Amount budget,
                                  const LeftAmount& leftAmount) const {
  const WNode* node = this;
  while (i <= j) {
    if (node->lo == node->hi) return node->lo;
    const std::int32_t li = node->leftCount[i];
    const std::int32_t lj = node->leftCount[j + 1];
    const Amount goingLeft = leftAmount(*node, i, j);
    if (goingLeft > budget) {
      i = li;
      j = lj - 1;
      node = node->left.get();
    } else {
      budget -= goingLeft;
      i -= li;
      j -= lj;
      node = node->right.get();
    }
  }
  return -1;
}

std::int32_t WNode::rankExceedingWeight(std::int32_t i, std::int32_t j, double x) const {
  return rankExceeding(i, j, x, [](const WNode& node, std::int32_t first, std::int32_t last) {
    return node.leftWeight[last + 1] - node.leftWeight[first];
  });
}

// k is a zero-based order index, so 0 finds the smallest element; duplicates count separately.
std::int32_t WNode::rankExceedingCount(std::int32_t i, std::int32_t j, std::int32_t k) const {
  return rankExceeding(i, j, k, [](const WNode& node, std::int32_t first, std::int32_t last) {
    return node.leftCount[last + 1] - node.leftCount[first];
  });
}

// ---- WaveletRangeAgg ----

WaveletRangeAgg::WaveletRangeAgg(const std::vector<std::int32_t>& ranks, const std::vector<double>& weights,
                                 const std::vector<double>& products)
    : maxRank(*std::max_element(ranks.begin(), ranks.end())) {
  // The ranks must not be empty, because maxRank dereferences max_element. The root is declared
  // before maxRank and so is initialised first; building it in the body ensures that maxRank is
  // already set.
  root = std::make_unique<WNode>(ranks, weights, products, 0, maxRank);
}

// ---- WaveletTreeMAE ----

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weightRow) {
  if (weightRow.n_elem != arr.n_elem)
    throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
  if (arr.n_elem > static_cast<arma::uword>(std::numeric_limits<std::int32_t>::max()))
    throw std::invalid_argument("WaveletTreeMAE: arr length must fit in a 32-bit position");
  // A NaN would break the ordering of the distinct values, an infinity every sum.
  if (!arr.is_finite()) throw std::invalid_argument("WaveletTreeMAE: targets must be finite");

  values = arr;
  length = static_cast<std::int32_t>(arr.n_elem);
  const std::size_t n = arr.n_elem;
  targets.resize(n);
  weights.resize(n);
  prefixWy.assign(n + 1, 0.0);
  prefixW.assign(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    targets[k] = arr[k];
    weights[k] = weightRow[k];
    // The product of two finite widened floats fits a double exactly, so fusing it here gives the
    // same sums as adding the plain products passed to the tree.
    prefixWy[k + 1] = std::fma(weights[k], targets[k], prefixWy[k]);
    prefixW[k + 1] = prefixW[k] + weights[k];
  }

  // Stable, so that of two equal values (-0 and +0) the first in input order is kept.
  distinctValues.assign(arr.begin(), arr.end());
  std::stable_sort(distinctValues.begin(), distinctValues.end());
  distinctValues.erase(std::unique(distinctValues.begin(), distinctValues.end()), distinctValues.end());
  distinctCount = static_cast<std::int32_t>(distinctValues.size());
  // Without elements there is no maximum rank to build from; rangeAgg stays null, which the tree
  // queries test for.
  if (n == 0) return;

  // Every target is among the distinct values, so its lower bound is its own rank.
  std::vector<std::int32_t> ranks(n);
  std::vector<double> products(n);
  // Targets 5, 2, 5, 9 have the distinct values 2, 5, 9 and so get the ranks 1, 0, 1, 2.
  for (std::size_t k = 0; k < n; ++k) {
    ranks[k] = get_compressed_rank(arr[k]);
    products[k] = targets[k] * weights[k];
  }
  rangeAgg = std::make_unique<WaveletRangeAgg>(ranks, weights, products);
}

bool WaveletTreeMAE::range_ok(std::int32_t i, std::int32_t j) const {
  return i >= 0 && j >= 0 && j >= i && j < length;
}

double WaveletTreeMAE::sumW(std::int32_t i, std::int32_t j) const {
  return range_ok(i, j) ? prefixW[j + 1] - prefixW[i] : 0.0;
}

double WaveletTreeMAE::sum_all(std::int32_t i, std::int32_t j) const {
  return range_ok(i, j) ? prefixWy[j + 1] - prefixWy[i] : 0.0;
}

double WaveletTreeMAE::sumWLE(std::int32_t i, std::int32_t j, std::int32_t a) const {
  return rangeAgg && range_ok(i, j) ? rangeAgg->root->sumWLE(i, j, a) : 0.0;
}

double WaveletTreeMAE::sumWyLE(std::int32_t i, std::int32_t j, std::int32_t a) const {
  return rangeAgg && range_ok(i, j) ? rangeAgg->root->sumWyLE(i, j, a) : 0.0;
}

std::int32_t WaveletTreeMAE::get_compressed_rank(float x) const {
  return static_cast<std::int32_t>(std::lower_bound(distinctValues.begin(), distinctValues.end(), x) -
                                   distinctValues.begin());
}

// Compares in double, so that an x lying between two floats, such as an averaged median, is not
// rounded onto one of them. For distinct values 2, 5, 9, x = 5 gives 0 here and 1 from
// last_rank_le, while x = 6 gives 1 from both.
std::int32_t WaveletTreeMAE::last_rank_strict_lt(double x) const {
  const auto first = std::lower_bound(distinctValues.begin(), distinctValues.end(), x,
                                      [](float v, double bound) { return static_cast<double>(v) < bound; });
  return static_cast<std::int32_t>(first - distinctValues.begin()) - 1;
}

std::int32_t WaveletTreeMAE::last_rank_le(double x) const {
  const auto after = std::upper_bound(distinctValues.begin(), distinctValues.end(), x,
                                      [](double bound, float v) { return bound < static_cast<double>(v); });
  return static_cast<std::int32_t>(after - distinctValues.begin()) - 1;
}

std::int32_t WaveletTreeMAE::weightedMedianRank(std::int32_t i, std::int32_t j, double x) const {
  return rangeAgg && range_ok(i, j) ? rangeAgg->root->rankExceedingWeight(i, j, x) : -1;
}

// Splits the range at x, so no element is visited singly. For targets 1, 4, 6 with weights 1, 1, 2
// and x = 4: Wlt = 1, Slt = 1, Wgt = 2, Sle = 5 and Sall = 17, so the sum is 4 - 1 + 12 - 8 = 7
// and the result 7 / 4 = 1.75.
double WaveletTreeMAE::mean_abs_error(std::int32_t i, std::int32_t j, double x) const {
  if (!rangeAgg || !range_ok(i, j)) return 0.0;
  const double W = sumW(i, j);
  if (W <= 0.0) return 0.0;
  // Ranks below 0 select nothing, so sumWLE and sumWyLE give 0 there: no
  // element is below x when b < 0, none is at or below it when d < 0.
  const std::int32_t b = last_rank_strict_lt(x);
  const std::int32_t d = last_rank_le(x);
  const double Wlt = sumWLE(i, j, b);
  const double Slt = sumWyLE(i, j, b);
  const double Wgt = W - sumWLE(i, j, d);
  const double Sle = sumWyLE(i, j, d);
  const double Sall = sum_all(i, j);
  // x*Wlt - Slt + (Sall - Sle) - x*Wgt; elements equal to x add nothing.
  return std::fma(-x, Wgt, std::fma(x, Wlt, -Slt) + (Sall - Sle)) / W;
}

QuantileResult WaveletTreeMAE::quantile(std::int32_t i, std::int32_t j, std::int32_t k) const {
  if (!rangeAgg || !range_ok(i, j)) return {};
  const std::int32_t count = j - i + 1;
  if (k < 0 || k >= count) return {};
  // With k below the range's count the descent always ends at a leaf.
  const WNode& root = *rangeAgg->root;
  const std::int32_t rank = root.rankExceedingCount(i, j, k);
  // The sum takes in every element of that rank, including duplicates past the k-th: for 3, 3, 5
  // and k = 0 it covers both threes.
  return {distinctValues[rank], root.sumWyLE(i, j, rank), k, count};
}

double WaveletTreeMAE::mae_from_quantile(std::int32_t i, std::int32_t j, std::int32_t k) const {
  const QuantileResult q = quantile(i, j, k);
  // The count tells a missing element from a real quantile of value 0.
  return q.count == 0 ? 0.0 : mean_abs_error(i, j, q.value);
}

// For targets 1, 2, 3, 4 of weight 1, half is 2 and the first rank to exceed it is that of 3. The
// weight below is exactly 2 and h is 2, so position becomes 1 and the median (2 + 3) / 2 = 2.5.
MedianStats WaveletTreeMAE::quantileStatsForMedian(std::int32_t i, std::int32_t j) const {
  // range_ok bounds j - i + 1 by length, so the count fits in 32 bits.
  if (!rangeAgg || !range_ok(i, j)) return {};
  const double W = sumW(i, j);
  // Written as a negation so that a NaN weight sum is turned away too.
  if (!(W > 0.0)) return {};
  const double half = 0.5 * W;
  const std::int32_t r = weightedMedianRank(i, j, half);
  if (r < 0) return {};

  const WNode& root = *rangeAgg->root;
  MedianStats stats;
  stats.median = distinctValues[r];
  if (r > 0) {
    const double below = sumWLE(i, j, r - 1);
    const std::int32_t h = root.countLE(i, j, r - 1);
    stats.position = std::max(h - 1, 0);
    // Exactly half of the weight lies below rank r: average with the largest
    // element below it, the h-th smallest of the range.
    if (std::fabs(below - half) <= 1e-12 && h > 0)
      stats.median = (distinctValues[root.rankExceedingCount(i, j, h - 1)] + stats.median) * 0.5;
  }
  // Has to follow the averaging, because the value below which targets are summed is the final
  // median, which need not be one of the distinct values.
  stats.sumWyBelow = sumWyLE(i, j, last_rank_strict_lt(stats.median));
  stats.sumWy = sum_all(i, j);
  stats.count = j - i + 1;
  stats.mae = mean_abs_error(i, j, stats.median);
  return stats;
}
