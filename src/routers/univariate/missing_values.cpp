#include "routers/univariate/missing_values.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace missing_values {

std::pair<arma::Col<unsigned long long>, unsigned long long> sort_index_finite_first(
    const arma::Row<float>& values) {
  const arma::uword n = values.n_elem;
  // Sorting (value, position) pairs keeps the sort on contiguous memory.
  std::vector<std::pair<float, unsigned long long>> finite;
  finite.reserve(n);
  for (arma::uword i = 0; i < n; ++i) {
    if (std::isfinite(values[i])) finite.emplace_back(values[i], i);
  }
  std::sort(finite.begin(), finite.end());

  arma::Col<unsigned long long> order(n);
  arma::uword next = 0;
  for (const auto& entry : finite) order[next++] = entry.second;
  for (arma::uword i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) order[next++] = i;
  }
  return {std::move(order), finite.size()};
}

}  // namespace missing_values
