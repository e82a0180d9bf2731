#pragma once

#include <vector>

#include <armadillo>

// Indicator rows for samples in at most one category each: row c holds 1 in
// the columns of the samples of category c and 0 elsewhere. A negative
// category leaves the sample's column all zeros (no active indicator).
arma::Mat<float> categoryIndicators(unsigned long long nCategories, const std::vector<int>& categoryOfSample);

// The samples (indices into `categoryOfSample`) whose category is one of
// `categories`, in increasing order.
std::vector<unsigned long long> samplesOfCategories(const std::vector<int>& categoryOfSample,
                                                    const std::vector<int>& categories);
