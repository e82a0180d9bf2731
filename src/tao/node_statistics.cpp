/*
 * Reduces a set of sample ids to class weights, weighted means with moments, or weighted medians,
 * one result per output. Targets hold one row per output and one column per sample, and the same
 * id indexes both the target column and the weight. The three functions share no state; the
 * regression adapter picks meanLeafOf for squared loss and medianLeafOf for absolute loss.
 */
#include "tao/node_statistics.hpp"

#include "routers/criteria/criterion.hpp"

namespace tao {

std::vector<std::vector<double>> classWeightsOf(const std::vector<unsigned long long>& samples,
                                                const arma::Mat<unsigned long>& y, const arma::Row<float>& weights,
                                                const std::vector<unsigned long>& nClassesPerOutput) {
  const std::size_t nOutputs = nClassesPerOutput.size();
  std::vector<std::vector<double>> classWeights(nOutputs);
  for (std::size_t o = 0; o < nOutputs; ++o) classWeights[o].assign(nClassesPerOutput[o], 0.0);
  for (const unsigned long long s : samples) {
    const double w = weights(s);
    for (std::size_t o = 0; o < nOutputs; ++o) classWeights[o][y(o, s)] += w;
  }
  return classWeights;
}

MeanLeaf meanLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                    const arma::Row<float>& weights, unsigned long nOutputs) {
  double W = 0.0;
  for (const unsigned long long s : samples) W += weights(s);
  MeanLeaf leaf{std::vector<double>(nOutputs, 0.0), std::vector<std::array<float, 2>>(nOutputs)};
  for (unsigned long j = 0; j < nOutputs; ++j) {
    double A = 0.0;
    double B = 0.0;
    for (const unsigned long long s : samples) {
      const double w = weights(s);
      const double t = y(j, s);
      A += w * t;
      B += (w * t) * t;
    }
    // Weights 1 and 3 on targets 2 and 4 give W = 4, A = 14 and B = 52, so the value is 3.5. The
    // moments keep the undivided sums 14 and 52.
    leaf.values[j] = W > 0.0 ? A / W : 0.0;
    leaf.moments[j] = {static_cast<float>(A), static_cast<float>(B)};
  }
  return leaf;
}

std::vector<double> medianLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                                 const arma::Row<float>& weights, unsigned long nOutputs) {
  std::vector<double> values(nOutputs, 0.0);
  std::vector<float> targets(samples.size());
  std::vector<float> targetWeights(samples.size());
  // Weights do not depend on the output, so they are gathered once, while the targets buffer is
  // overwritten for each output. Both keep the order of samples, which pairs each target with its
  // weight.
  for (std::size_t t = 0; t < samples.size(); ++t) targetWeights[t] = weights(samples[t]);
  for (unsigned long j = 0; j < nOutputs; ++j) {
    for (std::size_t t = 0; t < samples.size(); ++t) targets[t] = y(j, samples[t]);
    values[j] = Criterion::absoluteError(targets, targetWeights).median;
  }
  return values;
}

}  // namespace tao
