#pragma once

#include <vector>

// Weighted median of a set of values and the weighted mean absolute deviation about it.
struct AbsoluteErrorSummary {
  double median = 0.0;
  double meanAbsDeviation = 0.0;  // sum w*|v - median| / sum w
  double totalWeight = 0.0;       // sum w
};

// Stateless scores of accumulated statistics. None of them fails; empty or
// weightless inputs contribute nothing.
struct Criterion {
  // Sum over outputs of the entropy in bits of each output's class weights.
  static double entropy(const std::vector<std::vector<double>>& classStats);
  // Sum over outputs of 1 - sum p^2. Inline: split searches call it twice per
  // candidate threshold.
  static double gini(const std::vector<std::vector<double>>& classStats);
  // Sum over outputs of the weighted variance; each output entry starts with
  // (sum w*y, sum w*y^2), shorter entries are skipped.
  static double squaredError(const std::vector<std::vector<double>>& momentStats, double totalWeight);
  // `values` sorted ascending, `weights` in the same order.
  static AbsoluteErrorSummary absoluteErrorPresorted(const std::vector<float>& values,
                                                     const std::vector<float>& weights);
  static AbsoluteErrorSummary absoluteError(const std::vector<float>& values, const std::vector<float>& weights);
  // g^2 / (h + lambda) for gradient statistics (g, h).
  static double gainAndHessian(const std::vector<float>& gradientStats, double lambda);
};

inline double Criterion::gini(const std::vector<std::vector<double>>& classStats) {
  double total = 0.0;
  for (const auto& output : classStats) {
    double s = 0.0;
    for (const double w : output) s += w;
    if (output.empty() || s <= 0.0) continue;
    double squares = 0.0;
    for (const double w : output) {
      const double p = w / s;
      squares += p * p;
    }
    total += 1.0 - squares;
  }
  return total;
}
