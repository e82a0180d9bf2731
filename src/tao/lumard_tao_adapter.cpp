#include "tao/lumard_tao_adapter.hpp"

#include <stdexcept>

namespace tao {

unsigned long LumardTaoAdapter::argMax(const std::vector<double>& values) {
  unsigned long best = 0;
  for (unsigned long i = 1; i < values.size(); ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

unsigned long LumardTaoAdapter::walkToLeaf(unsigned long start, unsigned long long sample) const {
  std::vector<float> buffer;
  return walkToLeaf(start, sample, buffer);
}

unsigned long LumardTaoAdapter::walkToLeaf(unsigned long start, unsigned long long sample,
                                           std::vector<float>& buffer) const {
  unsigned long current = start;
  while (true) {
    const ShapeFunctionNode& node = tree_.nodes.at(current);
    if (node.leaf()) return current;
    const unsigned long k = node.routeSample(X_, sample, buffer);
    const auto& children = tree_.childIndices.at(current);
    if (k >= children.size()) throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
    current = children[k];
  }
}

// One training row per care sample and good child, ordered by care sample and
// then by child position, each carrying the sample's full weight.
NodeCareSet LumardTaoAdapter::layOutTrainingRows(NodeCareSet careSet,
                                                 const std::vector<std::vector<unsigned long>>& goodChildren,
                                                 std::size_t numChildren) const {
  std::size_t R = 0;
  for (const auto& good : goodChildren) R += good.size();
  careSet.trainX.set_size(numFeatures(), R);
  careSet.trainLabels.set_size(R);
  careSet.trainWeights.set_size(R);
  careSet.firstTrainRows.resize(careSet.samples.size());

  std::vector<double> childTotals(numChildren, 0.0);
  std::size_t row = 0;
  for (std::size_t i = 0; i < careSet.samples.size(); ++i) {
    const unsigned long long s = careSet.samples[i];
    const float w = sampleWeights_(s);
    careSet.firstTrainRows[i] = row;
    for (const unsigned long k : goodChildren[i]) {
      careSet.trainX.col(row) = X_.col(s);
      careSet.trainLabels(row) = k;
      careSet.trainWeights(row) = w;
      childTotals[k] += w;
      ++row;
    }
  }
  careSet.dummyChild = argMax(childTotals);
  return careSet;
}

}  // namespace tao
