/*
 * Sums sample weights, class weights and target moments over a list of sample columns, for a whole
 * node or for each router bin. The two fill functions write into the node and start with
 * countBins, which sizes its vectors from binToPartition, so that mapping must be set beforehand.
 * Weights are read per sample, so the row needs an entry for every listed sample; an empty row
 * does not stand for weight 1 here.
 */
#include "model/node_statistics.hpp"

#include "routers/criteria/criterion.hpp"

// One output with 2 classes and samples of classes 0, 1, 1 weighing 1, 2, 0.5 gives {1, 2.5}. A
// sample listed twice counts twice.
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

// Targets 1 and 3 with weights 1 and 3 give W = 4, A = 10 and B = 28, so the value is 2.5 and the
// moments are {10, 28}.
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
    leaf.values[j] = W > 0.0 ? A / W : 0.0;
    // The sums run in double and are narrowed to float only here, so float rounding does not build
    // up over the samples or reach the mean.
    leaf.moments[j] = {static_cast<float>(A), static_cast<float>(B)};
  }
  return leaf;
}

std::vector<double> medianLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                                 const arma::Row<float>& weights, unsigned long nOutputs) {
  std::vector<double> values(nOutputs, 0.0);
  std::vector<float> targets(samples.size());
  std::vector<float> targetWeights(samples.size());
  // Weights are the same for every output and are copied once; targets is refilled per output in
  // the same sample order, which keeps each target beside its weight.
  for (std::size_t t = 0; t < samples.size(); ++t) targetWeights[t] = weights(samples[t]);
  for (unsigned long j = 0; j < nOutputs; ++j) {
    for (std::size_t t = 0; t < samples.size(); ++t) targets[t] = y(j, samples[t]);
    values[j] = Criterion::absoluteError(targets, targetWeights).median;
  }
  return values;
}

namespace {

// Counts and weights per bin; the bins' other statistics are left to the caller.
void countBins(ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
               const std::vector<unsigned long>& bins, const arma::Row<float>& weights) {
  // Old values are replaced, not added to, and a bin without samples keeps zeros. With 3 bins,
  // bins {0, 2, 2} and weights {1, 1, 0.5} give counts {1, 0, 2} and weights {1, 0, 1.5}.
  const std::size_t nBins = node.binToPartition.size();
  node.binNumSamples.assign(nBins, 0);
  node.binWeights.assign(nBins, 0.0);
  for (std::size_t t = 0; t < samples.size(); ++t) {
    node.binNumSamples[bins[t]] += 1;
    node.binWeights[bins[t]] += weights(samples[t]);
  }
}

}  // namespace

void fillClassificationBins(ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
                            const std::vector<unsigned long>& bins, const arma::Mat<unsigned long>& y,
                            const arma::Row<float>& weights, const std::vector<unsigned long>& nClassesPerOutput) {
  countBins(node, samples, bins, weights);
  const std::size_t nOutputs = nClassesPerOutput.size();
  node.binClassWeights.assign(node.binToPartition.size(), std::vector<std::vector<double>>(nOutputs));
  for (auto& binEntry : node.binClassWeights) {
    // Outputs may differ in their number of classes, so each gets a vector of its own length.
    for (std::size_t o = 0; o < nOutputs; ++o) binEntry[o].assign(nClassesPerOutput[o], 0.0);
  }
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const unsigned long long s = samples[t];
    const double w = weights(s);
    for (std::size_t o = 0; o < nOutputs; ++o) node.binClassWeights[bins[t]][o][y(o, s)] += w;
  }
  // Moments left from an earlier fill would not match the new bins.
  node.binMoments.clear();
}

void fillRegressionBins(ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
                        const std::vector<unsigned long>& bins, const arma::Mat<float>& y,
                        const arma::Row<float>& weights, bool squaredLoss) {
  countBins(node, samples, bins, weights);
  node.binClassWeights.clear();
  node.binMoments.clear();
  // The clearing comes before this return so that, without squared loss, no moments of an earlier
  // router remain.
  if (!squaredLoss) return;
  node.binMoments.assign(node.binToPartition.size(), std::vector<std::array<double, 2>>(y.n_rows, {0.0, 0.0}));
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const unsigned long long s = samples[t];
    const double w = weights(s);
    for (arma::uword j = 0; j < y.n_rows; ++j) {
      const double value = y(j, s);
      node.binMoments[bins[t]][j][0] += w * value;
      // Multiplied in the same order as in meanLeafOf, so each term rounds alike.
      node.binMoments[bins[t]][j][1] += (w * value) * value;
    }
  }
}
