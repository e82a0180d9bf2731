#include "tao/sweep_driver.hpp"

#include <utility>

#include "tao/node_optimization.hpp"
#include "tao/node_samples.hpp"

namespace tao {

namespace {

// One sweep in post-order; returns whether any node changed.
bool sweep(TaoAdapter& adapter, std::vector<std::vector<unsigned long long>>& samplesPerNode, double lambda,
           double pairScale) {
  std::vector<ShapeFunctionNode>& nodes = adapter.nodes();
  std::vector<std::vector<unsigned long>>& childIndices = adapter.childIndices();
  bool changed = false;
  // (node, expanded): an expanded node's children have all been optimised.
  std::vector<std::pair<unsigned long, bool>> stack{{adapter.rootIndex(), false}};
  while (!stack.empty()) {
    const auto [id, expanded] = stack.back();
    stack.pop_back();
    if (nodes.at(id).leaf()) continue;
    if (!expanded) {
      stack.emplace_back(id, true);
      for (const unsigned long child : childIndices.at(id)) stack.emplace_back(child, false);
      continue;
    }
    if (optimizeNodeInPlace(adapter, samplesPerNode, id, lambda, pairScale)) {
      samplesPerNode = computeNodeSamples(nodes, childIndices, adapter.rootIndex(), adapter.X());
      adapter.recomputeLeafStats(samplesPerNode);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void optimize(TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale) {
  if (adapter.nodes().empty() || nRuns == 0) return;
  for (unsigned long long run = 0; run < nRuns; ++run) {
    auto samplesPerNode = computeNodeSamples(adapter.nodes(), adapter.childIndices(), adapter.rootIndex(), adapter.X());
    if (!sweep(adapter, samplesPerNode, lambda, pairScale)) return;
  }
}

}  // namespace tao
