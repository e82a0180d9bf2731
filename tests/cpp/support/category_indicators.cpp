/*
 * Builds a one-hot matrix with one column per sample from a list of categories, and looks up the
 * samples of chosen categories in that same list.
 */
#include "support/category_indicators.hpp"

#include <algorithm>

arma::Mat<float> categoryIndicators(unsigned long long nCategories, const std::vector<int>& categoryOfSample) {
  arma::Mat<float> X(nCategories, categoryOfSample.size(), arma::fill::zeros);
  for (arma::uword j = 0; j < categoryOfSample.size(); ++j) {
    // Categories must stay below nCategories, the row count. For {0, -1, 1}, entries (0, 0) and
    // (1, 2) become 1.
    if (categoryOfSample[j] >= 0) X(categoryOfSample[j], j) = 1.0f;
  }
  return X;
}

std::vector<unsigned long long> samplesOfCategories(const std::vector<int>& categoryOfSample,
                                                    const std::vector<int>& categories) {
  std::vector<unsigned long long> samples;
  for (unsigned long long j = 0; j < categoryOfSample.size(); ++j) {
    if (std::find(categories.begin(), categories.end(), categoryOfSample[j]) != categories.end()) {
      samples.push_back(j);
    }
  }
  return samples;
}
