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
  unsigned long current = start;
  while (true) {
    const ShapeFunctionNode& node = tree_.nodes.at(current);
    if (node.leaf()) return current;
    const unsigned long k = node.routeFeatureValuesToPartition(node.gatherRoutingFeatureValues(X_, sample));
    const auto& children = tree_.childIndices.at(current);
    if (k >= children.size()) throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
    current = children[k];
  }
}

}  // namespace tao
