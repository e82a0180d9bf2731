/*
 * Turns accumulated statistics, or plain lists of values and weights, into impurity and error
 * scores. Entropy and squared error are computed per output and added up. absoluteError sorts its
 * input and hands it to absoluteErrorPresorted, which finds the median in one scan and derives the
 * deviation from the running sums of that scan.
 */
#include "routers/criteria/criterion.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

double sum(const std::vector<double>& weights) { return std::accumulate(weights.begin(), weights.end(), 0.0); }

}  // namespace

double Criterion::entropy(const std::vector<std::vector<double>>& classStats) {
  double total = 0.0;
  for (const auto& output : classStats) {
    const double s = sum(output);
    if (output.empty() || s <= 0.0) continue;
    double h = 0.0;
    for (const double w : output) {
      // A zero weight has to be skipped, since 0 * log2(0) would be NaN. Weights (1, 3) give 0.25
      // * 2 + 0.75 * 0.415, about 0.811 bits.
      if (w > 0.0) {
        const double p = w / s;
        h -= p * std::log2(p);
      }
    }
    total += h;
  }
  return total;
}

double Criterion::squaredError(const std::vector<std::vector<double>>& momentStats, double totalWeight) {
  if (totalWeight <= 0.0) return 0.0;
  double total = 0.0;
  for (const auto& output : momentStats) {
    if (output.size() < 2) continue;
    const double s = output[0];
    const double q = output[1];
    const double m = s / totalWeight;
    // The expanded form of sum w*(y - m)^2, which needs no second pass over the samples. Targets 1
    // and 3 of weight 1 give s = 4, q = 10, m = 2 and (10 - 16 + 8) / 2 = 1.
    total += (q - 2.0 * m * s + totalWeight * m * m) / totalWeight;
  }
  return total;
}

AbsoluteErrorSummary Criterion::absoluteErrorPresorted(const std::vector<float>& values,
                                                       const std::vector<float>& weights) {
  const std::size_t n = values.size();
  if (n == 0 || weights.size() != n) return {};
  double totalWeight = 0.0;
  for (const float w : weights) {
    // One negative weight voids the whole summary: all three fields come back 0, as for empty or
    // mismatched lists.
    if (w < 0.0f) return {};
    totalWeight += w;
  }
  if (totalWeight <= 0.0) return {0.0, 0.0, totalWeight};

  const double half = 0.5 * totalWeight;
  double weightedSum = 0.0;
  for (std::size_t i = 0; i < n; ++i) weightedSum += static_cast<double>(weights[i]) * values[i];

  // First item whose cumulative weight passes half; `before` and `sumBefore`
  // are the weight and weighted sum of the items in front of it.
  std::size_t k = 0;
  double before = 0.0;
  double sumBefore = 0.0;
  for (; k < n; ++k) {
    const double w = weights[k];
    // Strictly greater, so a cumulative weight of exactly half moves on to the next item and the
    // median step below can average the two neighbours.
    if (before + w > half) break;
    before += w;
    sumBefore += w * values[k];
  }
  if (k == n) {  // only with non-finite weights or cancellation
    k = n - 1;
    before = totalWeight - weights[k];
    sumBefore = weightedSum - static_cast<double>(weights[k]) * values[k];
  }

  double median = values[k];
  if (k >= 1 && std::fabs(before - half) <= 1e-12) median = (static_cast<double>(values[k - 1]) + values[k]) / 2.0;

  // Items from k on contribute their sum minus weight * median, those in front weight * median
  // minus their sum. Values 1 and 3 of weight 1 have median 2, giving ((4 - 1) - 1 * 2 + 2 * 1 -
  // 1) / 2 = 1.
  const double deviation =
      ((weightedSum - sumBefore) - (totalWeight - before) * median + median * before - sumBefore) / totalWeight;
  return {median, deviation, totalWeight};
}

AbsoluteErrorSummary Criterion::absoluteError(const std::vector<float>& values, const std::vector<float>& weights) {
  const std::size_t n = values.size();
  if (n == 0 || weights.size() != n) return {};
  // Sorting indices keeps each value paired with its weight and leaves the caller's lists
  // untouched.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so that ties between equal values (which matter only through
  // zero weights) resolve the same way on every platform.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<float> sortedValues(n);
  std::vector<float> sortedWeights(n);
  for (std::size_t i = 0; i < n; ++i) {
    sortedValues[i] = values[order[i]];
    sortedWeights[i] = weights[order[i]];
  }
  return absoluteErrorPresorted(sortedValues, sortedWeights);
}

double Criterion::gainAndHessian(const std::vector<float>& gradientStats, double lambda) {
  // Fewer than two entries make at() throw std::out_of_range. With g = 3, h = 2 and lambda = 1 the
  // result is 9 / 3 = 3.
  const double g = gradientStats.at(0);
  const double h = gradientStats.at(1);
  return g * g / (h + lambda);
}
