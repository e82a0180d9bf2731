#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Exposes the upper value bound of every finite bin of a univariate router.
// The bounds increase strictly, and a finite value v falls in the first bin
// whose bound is not below it; non-finite values have a bin of their own.
class UnivariateThresholds {
 public:
  virtual ~UnivariateThresholds() = default;
  virtual const std::vector<double>& thresholds() const = 0;

  // The first of `n` non-decreasing thresholds not below `value`. Short lists
  // are counted, with no branch to mispredict; long ones are searched.
  static unsigned long finiteBin(const double* thresholds, std::size_t n, double value) {
    if (n > kCountedThresholds) return std::lower_bound(thresholds, thresholds + n, value) - thresholds;
    unsigned long below = 0;
    for (std::size_t i = 0; i < n; ++i) below += thresholds[i] < value;
    return below;
  }

 private:
  static constexpr std::size_t kCountedThresholds = 8;
};
