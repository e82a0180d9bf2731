#pragma once

#include <utility>

#include <armadillo>

namespace missing_values {

// The positions of `values` with the finite ones first, sorted by increasing
// value (equal values by increasing position), followed by the non-finite ones
// (NaN, +-inf) in increasing position; and the number of finite values.
std::pair<arma::Col<unsigned long long>, unsigned long long> sort_index_finite_first(
    const arma::Row<float>& values);

}  // namespace missing_values
