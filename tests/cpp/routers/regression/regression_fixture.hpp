#pragma once

#include <algorithm>
#include <functional>
#include <random>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <armadillo>
#include "support/message_of.hpp"

// Training rows in increasing value order with one target row per output;
// splitters borrow these, so the data outlives every splitter made from it.
struct SortedRegressionData {
  SortedRegressionData(std::vector<float> values, arma::Mat<float> targets, std::vector<float> weights = {})
      : values(values),
        weights(weights.empty() ? arma::Row<float>(values.size(), arma::fill::ones) : arma::Row<float>(weights)),
        y(std::move(targets)) {}

  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Mat<float> y;
};

// Integer targets and weights keep every moment exact in double, so a
// brute-force sum reproduces the splitter's statistics bit for bit. Values
// repeat (ties cannot be separated) and some weights are 0.
inline SortedRegressionData randomSortedData(std::mt19937& rng, arma::uword outputs = 1) {
  const int n = std::uniform_int_distribution<int>(1, 30)(rng);
  const int valueRange = std::uniform_int_distribution<int>(1, 12)(rng);
  std::uniform_int_distribution<int> value(0, valueRange);
  std::uniform_int_distribution<int> target(-20, 20);
  std::uniform_int_distribution<int> weight(0, 3);
  std::vector<float> values(n);
  std::vector<float> weights(n);
  arma::Mat<float> y(outputs, n);
  for (int i = 0; i < n; ++i) {
    values[i] = 0.5f * static_cast<float>(value(rng));
    weights[i] = static_cast<float>(weight(rng));
    for (arma::uword o = 0; o < outputs; ++o) y(o, i) = static_cast<float>(target(rng));
  }
  std::sort(values.begin(), values.end());
  return SortedRegressionData(values, y, weights);
}

// The best boundary of the whole range by exhaustive search: p is the last
// left position; each side keeps at least `minSamplesLeaf` positions and
// equal values stay together. `objective(p)` is wL * left error + wR * right
// error; the first minimum wins. found is false when no boundary qualifies or
// the range weighs nothing.
struct BruteForceSplit {
  bool found = false;
  unsigned long long leftEnd = 0;
  double objective = 0.0;
};

inline BruteForceSplit bruteForceSplit(const SortedRegressionData& data, unsigned long long minSamplesLeaf,
                                       const std::function<double(unsigned long long)>& objective) {
  BruteForceSplit best;
  const unsigned long long n = data.values.n_elem;
  if (arma::accu(arma::conv_to<arma::Row<double>>::from(data.weights)) <= 0.0) return best;
  for (unsigned long long p = 0; p + 1 < n; ++p) {
    if (p + 1 < minSamplesLeaf || n - p - 1 < minSamplesLeaf) continue;
    if (!(data.values[p] < data.values[p + 1])) continue;
    const double value = objective(p);
    if (!best.found || value < best.objective) best = {true, p, value};
  }
  return best;
}

// Positions first..last (inclusive) of one target row, as plain vectors.
struct Side {
  std::vector<float> targets;
  std::vector<float> weights;
  double weight = 0.0;
};

inline Side sideOf(const SortedRegressionData& data, arma::uword output, unsigned long long first,
                   unsigned long long last) {
  Side side;
  for (unsigned long long i = first; i <= last; ++i) {
    side.targets.push_back(data.y(output, i));
    side.weights.push_back(data.weights[i]);
    side.weight += data.weights[i];
  }
  return side;
}

