#include "tao/tao_objective.hpp"

#include <algorithm>
#include <cstddef>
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
  return rewardSumOfBins([&bins](std::size_t row) { return bins(row); }, binToChild);
}

template <typename BinOfRow>
double TaoObjective::rewardSumOfBins(BinOfRow binOfRow, const std::vector<unsigned long>& binToChild) const {
  double sum = 0.0;
  for (unsigned long long i = 0; i < numCare; ++i) {
    if (careSet.samples[i] >= X.n_cols) throw std::out_of_range("Mat::operator(): index out of bounds");
    const unsigned long b = binOfRow(careSet.firstTrainRows.at(i));
    if (b >= binToChild.size()) throw std::runtime_error("TaoObjective::rewardSumForDiscretizer: bin out of range");
    sum += careWeight(i) * careSet.reward(i, binToChild[b]);
  }
  return sum;
}

double TaoObjective::scoreDiscretizer(const Router& router, const arma::Mat<float>& trainedOn,
                                      std::vector<unsigned long>& binToChild, double scale) const {
  if (router.numLeaves() == 0) return -std::numeric_limits<double>::infinity();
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
  return penalizedScore(rewardSumForDiscretizer(router, trainedOn, binToChild), scale);
}

// Each router's class weights per bin are summed over the training rows in
// their order, as its Train sums its leaf statistics, and its reward over the
// care samples in theirs, as scoreDiscretizer does: the scores are those of
// training each router and scoring it, bit for bit. The matrix is read once
// for all routers, which on a large node is most of the work.
std::vector<double> TaoObjective::scoreHyperplanes(const std::vector<const ObliqueClassificationDiscretizer*>& routers,
                                                   const arma::Mat<float>& trainedOn, const std::vector<double>& scales,
                                                   std::vector<std::vector<unsigned long>>& binToChild) const {
  constexpr std::size_t kBins = ObliqueClassificationDiscretizer::kMissingBin + 1;
  const std::size_t numRouters = routers.size();
  const std::size_t K = careSet.numChildren;
  const arma::uword numRows = trainedOn.n_cols;
  if (scales.size() != numRouters || careSet.trainLabels.n_elem != numRows ||
      (!careSet.trainWeights.is_empty() && careSet.trainWeights.n_elem != numRows)) {
    throw std::invalid_argument(
        "TaoObjective::scoreHyperplanes: one scale per router and one column per training row expected");
  }
  for (const ObliqueClassificationDiscretizer* router : routers) {
    const std::vector<unsigned long long>& rows = router->rows();
    if (std::any_of(rows.begin(), rows.end(), [&](unsigned long long row) { return row >= trainedOn.n_rows; })) {
      throw std::invalid_argument("oblique router row out of range for X");
    }
  }
  arma::Mat<unsigned char> bins(numRouters, numRows);
  std::vector<double> classWeights(numRouters * kBins * K, 0.0);  // router, bin, child
  for (arma::uword row = 0; row < numRows; ++row) {
    const float* column = trainedOn.colptr(row);
    const double w = careSet.trainWeights.is_empty() ? 1.0 : careSet.trainWeights[row];
    const unsigned long label = careSet.trainLabels[row];
    if (label >= K) throw std::invalid_argument("oblique router label out of range");
    for (std::size_t r = 0; r < numRouters; ++r) {
      const unsigned long b = routers[r]->binOfColumn(column);
      bins(r, row) = static_cast<unsigned char>(b);
      classWeights[(r * kBins + b) * K + label] += w;
    }
  }
  std::vector<double> scores(numRouters);
  binToChild.assign(numRouters, std::vector<unsigned long>(kBins));
  for (std::size_t r = 0; r < numRouters; ++r) {
    for (std::size_t b = 0; b < kBins; ++b) {
      const auto first = classWeights.begin() + static_cast<std::ptrdiff_t>((r * kBins + b) * K);
      binToChild[r][b] = argMax(std::vector<double>(first, first + static_cast<std::ptrdiff_t>(K)));
    }
    scores[r] = penalizedScore(rewardSumOfBins([&bins, r](std::size_t row) { return bins(r, row); }, binToChild[r]),
                               scales[r]);
  }
  return scores;
}

}  // namespace tao
