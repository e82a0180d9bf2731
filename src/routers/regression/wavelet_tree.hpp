#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

// Wavelet tree over a fixed sequence of weighted float targets, answering
// weighted order statistics of any contiguous range of positions in time
// logarithmic in the number of distinct targets. Positions are 0-based and
// every range [i, j] is inclusive. Positions, ranks and counts are 32-bit
// signed; sums are doubles.

// A node covers the ranks lo..hi (inclusive; a leaf has lo == hi) and holds the
// m elements whose rank lies there: a subsequence of the input, in input order.
// Node positions index that subsequence. Every prefix array has m + 1 entries,
// entry k summarising the node's first k elements. An element goes left when
// its rank is <= mid = lo + (hi - lo) / 2. A node without elements holds no
// arrays and no children; an internal node with elements has both children,
// either of which may be empty.
class WNode {
 public:
  WNode(const std::vector<std::int32_t>& ranks, const std::vector<double>& weights,
        const std::vector<double>& products, std::int32_t lo, std::int32_t hi);

  // Count, weight sum and weight*target sum of the elements of the node
  // positions [i, j] whose rank is <= a. An empty range (j < i) gives 0;
  // otherwise 0 <= i and j < m.
  std::int32_t countLE(std::int32_t i, std::int32_t j, std::int32_t a) const;
  double sumWLE(std::int32_t i, std::int32_t j, std::int32_t a) const;
  double sumWyLE(std::int32_t i, std::int32_t j, std::int32_t a) const;

  // The smallest rank whose cumulative weight (resp. element count) over the
  // non-empty range [i, j], ranks taken in ascending order, exceeds `x`
  // (resp. `k`). When the amount of the whole range does not exceed it, the
  // descent either empties the range (-1) or ends at the range's largest rank.
  std::int32_t rankExceedingWeight(std::int32_t i, std::int32_t j, double x) const;
  std::int32_t rankExceedingCount(std::int32_t i, std::int32_t j, std::int32_t k) const;

  std::int32_t lo = 0;
  std::int32_t hi = -1;
  std::vector<std::int32_t> leftCount;  // internal nodes: how many of the first k elements go left
  std::vector<double> leftWeight;       // internal nodes: weight of the first k elements that go left
  std::vector<double> prefixW;          // weight of the first k elements
  std::vector<double> prefixWy;         // weight*target of the first k elements
  std::unique_ptr<WNode> left;          // ranks lo..mid
  std::unique_ptr<WNode> right;         // ranks mid+1..hi

 private:
  // One element on its way down the tree while it is built.
  struct Item {
    std::int32_t rank;    // index of the element's target among the distinct values
    double weight;
    double weightTarget;  // weight * target, a plain product
  };

  // `items` holds the node's m elements in input order; `scratch` is m items
  // of free space that receives them stably partitioned, left-going first,
  // and becomes the children's `items` (the node's `items` their scratch).
  WNode(Item* items, Item* scratch, std::size_t m, std::int32_t lo, std::int32_t hi);
  void build(Item* items, Item* scratch, std::size_t m);

  template <typename Value, typename Whole>
  Value foldLE(std::int32_t i, std::int32_t j, std::int32_t a, const Whole& whole) const;
  template <typename Amount, typename LeftAmount>
  std::int32_t rankExceeding(std::int32_t i, std::int32_t j, Amount budget, const LeftAmount& leftAmount) const;
};

struct WaveletRangeAgg {
  WaveletRangeAgg(const std::vector<std::int32_t>& ranks, const std::vector<double>& weights,
                  const std::vector<double>& products);

  std::unique_ptr<WNode> root;  // covers ranks 0..maxRank
  std::int32_t maxRank;         // largest rank present: distinct values - 1
};

// The (k+1)-th smallest element of a range, by count. All zero when there is
// no such element.
struct QuantileResult {
  double value = 0.0;        // its distinct value
  double sumWyAtRank = 0.0;  // weight*target of the range's elements with rank <= its rank
  std::int32_t k = 0;
  std::int32_t count = 0;  // elements in the range
};

// Weighted median of a range and its statistics. All zero when the range is
// not ok or weighs nothing.
struct MedianStats {
  double median = 0.0;
  double sumWyBelow = 0.0;  // weight*target of the elements whose value is below `median`
  double sumWy = 0.0;       // weight*target of the whole range
  std::int32_t position = 0;
  std::int32_t count = 0;  // elements in the range
  double mae = 0.0;        // weighted mean absolute deviation about `median`
};

class WaveletTreeMAE {
 public:
  // Targets must be finite; weights are taken as given (zero weights count
  // as elements but add nothing to any sum).
  WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weightRow);

  // 0 <= i <= j < length.
  bool range_ok(std::int32_t i, std::int32_t j) const;
  // Sum of weight, resp. weight*target, over [i, j]; 0 when the range is not ok.
  double sumW(std::int32_t i, std::int32_t j) const;
  double sum_all(std::int32_t i, std::int32_t j) const;
  // The same over the elements of [i, j] with rank <= a.
  double sumWLE(std::int32_t i, std::int32_t j, std::int32_t a) const;
  double sumWyLE(std::int32_t i, std::int32_t j, std::int32_t a) const;

  // Rank of the first distinct value >= x; distinctCount when there is none.
  std::int32_t get_compressed_rank(float x) const;
  // Rank of the last distinct value < x, resp. <= x; -1 when there is none.
  std::int32_t last_rank_strict_lt(double x) const;
  std::int32_t last_rank_le(double x) const;

  // The smallest rank whose cumulative weight over [i, j] exceeds x; -1 for a
  // range that is not ok or when the descent empties the range.
  std::int32_t weightedMedianRank(std::int32_t i, std::int32_t j, double x) const;
  // Sum of weight * |target - x| over [i, j] divided by the range weight; 0
  // when the range is not ok or its weight is not positive.
  double mean_abs_error(std::int32_t i, std::int32_t j, double x) const;
  QuantileResult quantile(std::int32_t i, std::int32_t j, std::int32_t k) const;
  double mae_from_quantile(std::int32_t i, std::int32_t j, std::int32_t k) const;
  // The weighted median is the smallest value whose cumulative weight exceeds
  // half the range weight, averaged with the next smaller element of the
  // range when the weight below it is exactly half.
  MedianStats quantileStatsForMedian(std::int32_t i, std::int32_t j) const;

  std::int32_t distinctCount = 0;    // sigma
  std::int32_t length = 0;           // n
  std::vector<float> distinctValues;  // ascending, no duplicates; a value's index is its rank
  arma::Row<float> values;            // the targets as given
  std::vector<double> targets;        // the targets widened
  std::vector<double> weights;        // the weights widened
  std::vector<double> prefixWy;       // n + 1 entries: weight*target of the first k elements
  std::vector<double> prefixW;        // n + 1 entries: weight of the first k elements
  std::unique_ptr<WaveletRangeAgg> rangeAgg;  // absent for an empty input
};
