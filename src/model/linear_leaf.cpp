#include "model/linear_leaf.hpp"

#include <cmath>

double LinearTerms::valueAt(const float* column) const {
  double value = intercept;
  for (std::size_t t = 0; t < columns.size(); ++t) {
    const double x = column[columns[t]];
    value += weights[t] * (std::isfinite(x) ? x : means[t]);
  }
  return value;
}

bool LinearTerms::operator==(const LinearTerms& other) const {
  return columns == other.columns && weights == other.weights && means == other.means && spreads == other.spreads &&
         intercept == other.intercept;
}

std::size_t termCount(const LinearLeaf& leaf) {
  std::size_t count = 0;
  for (const LinearTerms& terms : leaf) count += terms.columns.size();
  return count;
}
