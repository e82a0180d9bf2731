#include "tao/node_care_set.hpp"

#include "tao/lumard_tao_adapter.hpp"

namespace tao {

unsigned long long dummyChildOf(const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
                                std::size_t numChildren) {
  std::vector<double> childTotals(numChildren, 0.0);
  for (arma::uword row = 0; row < trainLabels.n_elem; ++row) childTotals.at(trainLabels(row)) += trainWeights(row);
  return LumardTaoAdapter::argMax(childTotals);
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
  const arma::uword numFeatures = parts.empty() ? 0 : parts.front().trainX.n_rows;
  joined.trainX.set_size(numFeatures, rows);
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
      joined.trainX.cols(row, row + n - 1) = part.trainX;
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
