#include "tao/tao_objective.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "tao/lumard_tao_adapter.hpp"

namespace tao {

namespace {

// Fewer care samples than this are routed on one thread.
constexpr std::size_t kMinCarePerRange = 1024;

// Weights summing to zero or less would make every mean meaningless, so the
// care samples then count one each; a NaN sum is kept and shows in the scores.
double totalWeightOf(const NodeCareSet& careSet) {
  const double count = static_cast<double>(careSet.samples.size());
  if (careSet.careWeights.empty()) return count;
  double sum = 0.0;
  for (const double w : careSet.careWeights) sum += w;
  return sum <= 0.0 ? count : sum;
}

}  // namespace

TaoObjective::TaoObjective(const NodeCareSet& careSet, const arma::Mat<float>& X, double lambda,
                           double nodeSampleCount)
    : careSet(careSet),
      X(X),
      lambda(lambda),
      nodeSampleCount(nodeSampleCount),
      numCare(careSet.samples.size()),
      totalCareWeight(totalWeightOf(careSet)) {}

unsigned long TaoObjective::argMax(const std::vector<double>& values) { return LumardTaoAdapter::argMax(values); }

double TaoObjective::meanReward(double rewardSum) const { return rewardSum / totalCareWeight; }

double TaoObjective::penalizedScore(double rewardSum, double scale) const {
  if (lambda == 0.0 || scale == 0.0 || totalCareWeight <= 0.0) return meanReward(rewardSum);
  return meanReward(rewardSum) - scale * lambda * nodeSampleCount / totalCareWeight;
}

double TaoObjective::scoreCurrent(const NodeRoute& route, double scale, WorkerPool& workers) const {
  std::vector<std::uint32_t> childOf(numCare);
  workers.forEachRange(numCare, workers.rangeCount(numCare, kMinCarePerRange),
                       [&](std::size_t, std::size_t begin, std::size_t end) {
                         for (std::size_t i = begin; i < end; ++i) {
                           const unsigned long k = route.child(careSet.samples[i]);
                           if (k >= careSet.numChildren) {
                             throw std::out_of_range("TaoObjective::scoreCurrent: child position out of range");
                           }
                           childOf[i] = static_cast<std::uint32_t>(k);
                         }
                       });
  double sum = 0.0;
  for (unsigned long long i = 0; i < numCare; ++i) sum += careWeight(i) * careSet.reward(i, childOf[i]);
  return penalizedScore(sum, scale);
}

double TaoObjective::scoreDummy() const {
  double sum = 0.0;
  for (unsigned long long i = 0; i < numCare; ++i) sum += careWeight(i) * careSet.reward(i, careSet.dummyChild);
  return meanReward(sum);
}

// A care sample's training rows hold its values in X, so binning the training
// matrix gives every care sample the bin it has in X while touching only the
// care samples rather than all of X.
double TaoObjective::rewardSumForDiscretizer(const Router& router, const arma::Mat<float>& trainedOn,
                                             const std::vector<unsigned long>& binToChild) const {
  arma::Row<unsigned long> bins;
  router.transform(trainedOn, bins);
  return rewardSumForBins(bins, binToChild);
}

double TaoObjective::rewardSumForBins(const arma::Row<unsigned long>& bins,
                                      const std::vector<unsigned long>& binToChild) const {
  double sum = 0.0;
  for (unsigned long long i = 0; i < numCare; ++i) {
    if (careSet.samples[i] >= X.n_cols) throw std::out_of_range("Mat::operator(): index out of bounds");
    const unsigned long b = bins(careSet.firstTrainRows.at(i));
    if (b >= binToChild.size()) throw std::runtime_error("TaoObjective::rewardSumForDiscretizer: bin out of range");
    sum += careWeight(i) * careSet.reward(i, binToChild[b]);
  }
  return sum;
}

void TaoObjective::sendBinsToChildren(const Router& router, std::vector<unsigned long>& binToChild) {
  router.requireTrained();
  if (router.leafStats.empty()) throw std::runtime_error("TaoObjective::scoreDiscretizer: discretizer has no leaf stats");
  binToChild.resize(router.leafStats.size(), 0);
  for (std::size_t b = 0; b < router.leafStats.size(); ++b) {
    const auto& bin = router.leafStats[b];
    if (bin.size() != 1) {
      throw std::runtime_error("TaoObjective::scoreDiscretizer: bin " + std::to_string(b) +
                               " expected 1 output row of class counts, got " + std::to_string(bin.size()));
    }
    if (bin[0].empty()) {
      throw std::runtime_error("TaoObjective::scoreDiscretizer: bin " + std::to_string(b) +
                               " class histogram is empty");
    }
    binToChild[b] = argMax(bin[0]);
  }
}

double TaoObjective::scoreDiscretizer(const Router& router, const arma::Mat<float>& trainedOn,
                                      std::vector<unsigned long>& binToChild, double scale) const {
  if (router.numLeaves() == 0) return -std::numeric_limits<double>::infinity();
  sendBinsToChildren(router, binToChild);
  return penalizedScore(rewardSumForDiscretizer(router, trainedOn, binToChild), scale);
}

double TaoObjective::scoreTrainedBins(const Router& router, const arma::Row<unsigned long>& trainedBins,
                                      std::vector<unsigned long>& binToChild, double scale) const {
  if (router.numLeaves() == 0) return -std::numeric_limits<double>::infinity();
  sendBinsToChildren(router, binToChild);
  return penalizedScore(rewardSumForBins(trainedBins, binToChild), scale);
}

}  // namespace tao
