#include "tao/node_samples.hpp"

#include <deque>
#include <stdexcept>

namespace tao {

std::vector<std::vector<unsigned long long>> computeNodeSamples(
    const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
    unsigned long rootIndex, const arma::Mat<float>& X) {
  std::vector<std::vector<unsigned long long>> samplesPerNode(nodes.size());
  auto& rootSamples = samplesPerNode.at(rootIndex);
  rootSamples.reserve(X.n_cols);
  for (unsigned long long s = 0; s < X.n_cols; ++s) rootSamples.push_back(s);
  routeSubtreeSamples(nodes, childIndices, rootIndex, X, samplesPerNode);
  return samplesPerNode;
}

std::vector<unsigned long> routeSubtreeSamples(const std::vector<ShapeFunctionNode>& nodes,
                                               const std::vector<std::vector<unsigned long>>& childIndices,
                                               unsigned long start, const arma::Mat<float>& X,
                                               std::vector<std::vector<unsigned long long>>& samplesPerNode) {
  // Breadth-first, so a parent's list is complete before its children's are read.
  std::deque<unsigned long> queue{start};
  std::vector<unsigned long> changed;
  std::vector<std::vector<unsigned long long>> routed;
  std::vector<float> buffer;
  while (!queue.empty()) {
    const unsigned long id = queue.front();
    queue.pop_front();
    const ShapeFunctionNode& node = nodes.at(id);
    if (node.leaf()) continue;
    const auto& children = childIndices.at(id);
    routed.assign(children.size(), {});
    for (const unsigned long long s : samplesPerNode.at(id)) {
      const unsigned long k = node.routeSample(X, s, buffer);
      if (k >= children.size()) throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
      routed[k].push_back(s);
    }
    for (std::size_t k = 0; k < children.size(); ++k) {
      std::vector<unsigned long long>& list = samplesPerNode.at(children[k]);
      if (routed[k] == list) continue;
      list.swap(routed[k]);
      changed.push_back(children[k]);
      queue.push_back(children[k]);
    }
  }
  return changed;
}

}  // namespace tao
