#pragma once

#include <armadillo>
#include <cmath>
#include <cstdint>

// How the values of one logical feature are read by a router.
enum class DiscretizerInputKind : std::int32_t {
  Numeric = 0,      // one row of X holding ordered real values
  Categorical = 1,  // one indicator row per category; a value >= 0.5 marks membership
};

// One logical feature: its kind and the rows of X that make it up
// (exactly one row for a numeric feature, one row per category otherwise).
struct FeatureInfo {
  DiscretizerInputKind kind = DiscretizerInputKind::Numeric;
  arma::Col<unsigned long long> columns;
};

// Whether `sample` (a column of X) is missing for `feature`: a numeric
// feature's value is not finite, a categorical one's sample is in none of
// its categories.
inline bool isMissingFor(const FeatureInfo& feature, const arma::Mat<float>& X, unsigned long long sample) {
  if (feature.kind == DiscretizerInputKind::Numeric) return !std::isfinite(X(feature.columns(0), sample));
  for (const unsigned long long row : feature.columns) {
    if (X(row, sample) >= 0.5f) return false;
  }
  return true;
}

// The kind of router the factories build for `feature`: categorical for a
// categorical feature, numeric for every other kind value.
inline DiscretizerInputKind routerKindOf(const FeatureInfo& feature) {
  return feature.kind == DiscretizerInputKind::Categorical ? DiscretizerInputKind::Categorical
                                                           : DiscretizerInputKind::Numeric;
}
