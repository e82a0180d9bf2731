/*
 * Checks sort_index_finite_first, which returns a permutation of positions together with the
 * number of finite values: finite ones first in increasing order, then NaN and both infinities by
 * position. Small rows are compared with written-out answers. Random rows of several lengths are
 * checked against the ordering rules themselves, so no reference sort is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "routers/univariate/missing_values.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SortIndexFiniteFirst, SortsFiniteValuesThenKeepsMissingOnesInPositionOrder) {
  const arma::Row<float> values = {3, kNaN, -1, kInf, 2, -kInf, 2, 0};
  // The finite part is -1, 0, 2, 2, 3 from positions 2, 7, 4, 6, 0; positions 1, 3 and 5 hold the
  // missing values.
  const auto [order, finiteCount] = missing_values::sort_index_finite_first(values);
  EXPECT_EQ(finiteCount, 5u);
  // Equal values come out by increasing position.
  EXPECT_EQ(arma::conv_to<std::vector<unsigned long long>>::from(order),
            (std::vector<unsigned long long>{2, 7, 4, 6, 0, 1, 3, 5}));
}

TEST(SortIndexFiniteFirst, HandlesEmptyAndAllMissingRows) {
  const auto [emptyOrder, emptyCount] = missing_values::sort_index_finite_first(arma::Row<float>());
  EXPECT_EQ(emptyOrder.n_elem, 0u);
  EXPECT_EQ(emptyCount, 0u);
  const auto [order, finiteCount] = missing_values::sort_index_finite_first(arma::Row<float>{kNaN, kInf});
  EXPECT_EQ(finiteCount, 0u);
  EXPECT_EQ(arma::conv_to<std::vector<unsigned long long>>::from(order), (std::vector<unsigned long long>{0, 1}));
}

// Long rows take the radix sort on 11-bit digits, middling ones the one on
// bytes, short ones the comparison sort; all give the order (value, position)
// with +0 and -0 equal.
class SortIndexOrder : public ::testing::TestWithParam<int> {};

TEST_P(SortIndexOrder, IsValueThenPosition) {
  // The parameter serves as both the seed and the row length.
  std::mt19937 rng(GetParam());
  const std::vector<float> special = {kNaN, kInf, -kInf, 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                      -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                                      std::numeric_limits<float>::lowest()};
  arma::Row<float> values(GetParam());
  for (float& v : values) {
    // Nine of the 31 outcomes pick a special value. The others draw from 101 multiples of 0.37, so
    // long rows are full of ties that position must settle.
    const int k = std::uniform_int_distribution<int>(0, 30)(rng);
    v = k < static_cast<int>(special.size()) ? special[k]
                                             : std::uniform_int_distribution<int>(-50, 50)(rng) * 0.37f;
  }
  const auto [order, finiteCount] = missing_values::sort_index_finite_first(values);
  ASSERT_EQ(order.n_elem, values.n_elem);
  const arma::uvec finite = arma::find_finite(values);
  ASSERT_EQ(finiteCount, finite.n_elem);
  // Together with the final count, this shows that every position occurs exactly once.
  std::vector<int> seen(values.n_elem, 0);
  for (arma::uword j = 0; j < order.n_elem; ++j) {
    ++seen[order[j]];
    ASSERT_EQ(std::isfinite(values[order[j]]), j < finiteCount);
    // The first element has no predecessor, and the first missing one follows a finite value, with
    // which it has no order to check.
    if (j == 0 || j == finiteCount) continue;
    const float before = values[order[j - 1]];
    const float after = values[order[j]];
    if (j < finiteCount) {
      // -0.0f == 0.0f holds, so zeros of either sign must come out by position, although their bit
      // patterns differ.
      ASSERT_TRUE(before < after || (before == after && order[j - 1] < order[j])) << "position " << j;
    } else {
      ASSERT_LT(order[j - 1], order[j]);
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(values.n_elem));
}

INSTANTIATE_TEST_SUITE_P(SortIndexFiniteFirst, SortIndexOrder, ::testing::Values(100, 1000, 4000, 6000, 50000));

}  // namespace
