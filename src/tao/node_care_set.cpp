#include "tao/node_care_set.hpp"

#include "tao/lumard_tao_adapter.hpp"

namespace tao {

unsigned long long dummyChildOf(const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
                                std::size_t numChildren) {
  std::vector<double> childTotals(numChildren, 0.0);
  for (arma::uword row = 0; row < trainLabels.n_elem; ++row) childTotals.at(trainLabels(row)) += trainWeights(row);
  return LumardTaoAdapter::argMax(childTotals);
}

arma::Mat<float> trainingValues(const NodeCareSet& careSet, const arma::Mat<float>& X,
                                const std::vector<unsigned long long>& rows) {
  const std::size_t numRows = careSet.trainLabels.n_elem;
  const std::size_t numCare = careSet.samples.size();
  arma::Mat<float> values(rows.size(), numRows);
  for (std::size_t i = 0; i < numCare; ++i) {
    // Care samples lie scattered over X: fetch a later one's column early.
    if (i + kPrefetchDistance < numCare && careSet.samples[i + kPrefetchDistance] < X.n_cols) {
      __builtin_prefetch(X.colptr(careSet.samples[i + kPrefetchDistance]) + rows.front());
    }
    const std::size_t end = i + 1 < numCare ? careSet.firstTrainRows[i + 1] : numRows;
    const unsigned long long s = careSet.samples[i];
    for (std::size_t row = careSet.firstTrainRows[i]; row < end; ++row) {
      for (std::size_t r = 0; r < rows.size(); ++r) values(r, row) = X(rows[r], s);
    }
  }
  return values;
}

namespace {

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

NodeCareSet joinCareSets(std::vector<NodeCareSet> parts) {
  if (parts.size() == 1) return std::move(parts.front());
  NodeCareSet joined;
  arma::uword rows = 0;
  for (const NodeCareSet& part : parts) {
    joined.numChildren = part.numChildren;
    rows += part.trainLabels.n_elem;
  }
  joined.trainLabels.set_size(rows);
  joined.trainWeights.set_size(rows);
  arma::uword row = 0;
  for (NodeCareSet& part : parts) {
    append(joined.samples, part.samples);
    append(joined.rewards, part.rewards);
    append(joined.careWeights, part.careWeights);
    for (const unsigned long long first : part.firstTrainRows) joined.firstTrainRows.push_back(row + first);
    const arma::uword n = part.trainLabels.n_elem;
    if (n > 0) {
      joined.trainLabels.cols(row, row + n - 1) = part.trainLabels;
      joined.trainWeights.cols(row, row + n - 1) = part.trainWeights;
    }
    row += n;
    part = NodeCareSet{};  // frees each part as soon as it is copied
  }
  joined.dummyChild = dummyChildOf(joined.trainLabels, joined.trainWeights, joined.numChildren);
  return joined;
}

}  // namespace tao
