#include "routers/univariate/classification_targets.hpp"

#include <stdexcept>

void ClassificationTargets::check(const arma::Mat<unsigned long>& y) const {
  if (nClassesPerOutput_.size() != y.n_rows) throw std::invalid_argument(kClassCountLengthMessage);
  for (arma::uword i = 0; i < y.n_cols; ++i) {
    for (arma::uword k = 0; k < y.n_rows; ++k) {
      if (y(k, i) >= nClassesPerOutput_[k]) throw std::invalid_argument(kClassOutOfRangeMessage);
    }
  }
}

ClassificationTargets::OutputStats ClassificationTargets::makeEmptyStats(const arma::Mat<unsigned long>&) const {
  OutputStats stats;
  stats.reserve(nClassesPerOutput_.size());
  for (const unsigned long classes : nClassesPerOutput_) stats.emplace_back(classes, 0.0);
  return stats;
}
