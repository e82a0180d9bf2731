/*
 * Routes samples down the tree and turns the good children of a node's care samples into weighted
 * training rows. Walking follows one sample from a start node through router after router until it
 * meets a leaf, while binning applies a single node's router to a whole list and goes no deeper.
 * The layout step comes last in collectCareSet and relies on the run starts recorded there.
 */
#include "tao/lumard_tao_adapter.hpp"

#include <stdexcept>

#include "model/node_route.hpp"
#include "tao/route_table.hpp"

namespace tao {

unsigned long LumardTaoAdapter::argMax(const std::vector<double>& values) {
  unsigned long best = 0;
  for (unsigned long i = 1; i < values.size(); ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

// Allocates a fresh buffer per call; loops should pass their own to the other overload, as
// collectCareSet does.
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
    // The position indexes the child list directly: with three children, position 3 would read
    // past its end, so it throws.
    if (k >= children.size()) throw std::runtime_error(kWalkOutOfRangeMessage);
    current = children[k];
  }
}

std::vector<unsigned long> LumardTaoAdapter::binsOf(const ShapeFunctionNode& node,
                                                    const std::vector<unsigned long long>& samples) const {
  std::vector<unsigned long> bins(samples.size());
  const NodeRoute route(node, X_);
  for (std::size_t t = 0; t < samples.size(); ++t) bins[t] = route.bin(samples[t]);
  return bins;
}

// One training row per care sample and good child, ordered by care sample and
// then by child position, each carrying the sample's full weight.
NodeCareSet LumardTaoAdapter::layOutTrainingRows(NodeCareSet careSet,
                                                 const std::vector<unsigned>& goodChildren) const {
  const std::size_t R = goodChildren.size();
  careSet.trainLabels.set_size(R);
  std::copy(goodChildren.begin(), goodChildren.end(), careSet.trainLabels.begin());
  careSet.trainWeights.set_size(R);
  for (std::size_t i = 0; i < careSet.samples.size(); ++i) {
    // A run ends where the next begins, the last one at R: with firstTrainRows {0, 2} and R = 3,
    // care sample 0 owns rows 0 and 1, care sample 1 owns row 2.
    const std::size_t end = i + 1 < careSet.samples.size() ? careSet.firstTrainRows[i + 1] : R;
    for (std::size_t row = careSet.firstTrainRows[i]; row < end; ++row) {
      careSet.trainWeights(row) = sampleWeights_(careSet.samples[i]);
    }
  }
  // Needs the labels and weights complete, so it comes last.
  careSet.dummyChild = dummyChildOf(careSet.trainLabels, careSet.trainWeights, careSet.numChildren);
  return careSet;
}

}  // namespace tao
