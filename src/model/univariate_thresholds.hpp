#pragma once

#include <vector>

// Exposes the upper value bound of every finite bin of a univariate router.
class UnivariateThresholds {
 public:
  virtual ~UnivariateThresholds() = default;
  virtual const std::vector<double>& thresholds() const = 0;
};
