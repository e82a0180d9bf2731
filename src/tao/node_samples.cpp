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

void routeSubtreeSamples(const std::vector<ShapeFunctionNode>& nodes,
                         const std::vector<std::vector<unsigned long>>& childIndices, unsigned long start,
                         const arma::Mat<float>& X, std::vector<std::vector<unsigned long long>>& samplesPerNode) {
  // Breadth-first, so a parent's list is complete before its children's are read.
  std::deque<unsigned long> queue{start};
  std::vector<float> buffer;
  while (!queue.empty()) {
    const unsigned long id = queue.front();
    queue.pop_front();
    const ShapeFunctionNode& node = nodes.at(id);
    if (node.leaf()) continue;
    const auto& children = childIndices.at(id);
    for (const unsigned long child : children) samplesPerNode.at(child).clear();
    for (const unsigned long long s : samplesPerNode[id]) {
      const unsigned long k = node.routeSample(X, s, buffer);
      if (k >= children.size()) throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
      samplesPerNode[children[k]].push_back(s);
    }
    queue.insert(queue.end(), children.begin(), children.end());
  }
}

std::vector<unsigned long> subtreeNodes(const std::vector<ShapeFunctionNode>& nodes,
                                        const std::vector<std::vector<unsigned long>>& childIndices,
                                        unsigned long start) {
  std::vector<unsigned long> ids{start};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (nodes.at(ids[i]).leaf()) continue;
    const auto& children = childIndices.at(ids[i]);
    ids.insert(ids.end(), children.begin(), children.end());
  }
  return ids;
}

}  // namespace tao
