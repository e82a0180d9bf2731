#include <gtest/gtest.h>

#include <limits>

#include "routers/univariate/missing_values.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SortIndexFiniteFirst, SortsFiniteValuesThenKeepsMissingOnesInPositionOrder) {
  const arma::Row<float> values = {3, kNaN, -1, kInf, 2, -kInf, 2, 0};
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

}  // namespace
