/*
 * Checks class labels against the class counts per output and creates the zeroed histograms that
 * those labels index afterwards.
 */
#include "routers/univariate/classification_targets.hpp"

#include <stdexcept>

void ClassificationTargets::check(const arma::Mat<unsigned long>& y) const {
  if (nClassesPerOutput_.size() != y.n_rows) throw std::invalid_argument(kClassCountLengthMessage);
  // Every label is looked at, which lets the loop run without a branch per label.
  for (arma::uword k = 0; k < y.n_rows; ++k) {
    const unsigned long classes = nClassesPerOutput_[k];
    // Armadillo stores columns contiguously, so one output's labels lie n_rows apart: with three
    // outputs, row 1 is at offsets 1, 4, 7.
    const unsigned long* labels = y.memptr() + k;
    const arma::uword stride = y.n_rows;
    bool outOfRange = false;
    if (stride == 1) {
      for (arma::uword i = 0; i < y.n_cols; ++i) outOfRange |= labels[i] >= classes;
    } else {
      for (arma::uword i = 0; i < y.n_cols; ++i) outOfRange |= labels[i * stride] >= classes;
    }
    if (outOfRange) throw std::invalid_argument(kClassOutOfRangeMessage);
  }
}

ClassificationTargets::OutputStats ClassificationTargets::makeEmptyStats(const arma::Mat<unsigned long>&) const {
  OutputStats stats;
  stats.reserve(nClassesPerOutput_.size());
  // Class counts 3 and 2 give one histogram of three zeros and one of two.
  for (const unsigned long classes : nClassesPerOutput_) stats.emplace_back(classes, 0.0);
  return stats;
}
