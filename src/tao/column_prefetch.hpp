#pragma once

#include <cstddef>
#include <vector>

#include <armadillo>

namespace tao {

// Loops over the samples of a deep node read columns scattered over X; they
// fetch the column of a sample this many places ahead.
inline constexpr std::size_t kPrefetchDistance = 48;

// Starts fetching the column of X of `sample`, if there is one.
inline void prefetchColumn(const arma::Mat<float>& X, unsigned long long sample) {
  if (sample >= X.n_cols || X.n_rows == 0) return;
  const float* column = X.colptr(sample);
  __builtin_prefetch(column);
  __builtin_prefetch(column + X.n_rows - 1);  // a column may span two cache lines
}

// Starts fetching the column of samples[t + kPrefetchDistance], if any.
inline void prefetchColumnAhead(const arma::Mat<float>& X, const std::vector<unsigned long long>& samples,
                                std::size_t t) {
  if (t + kPrefetchDistance < samples.size()) prefetchColumn(X, samples[t + kPrefetchDistance]);
}

}  // namespace tao
