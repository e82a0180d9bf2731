#include "tao/sweep_driver.hpp"

#include <utility>

#include "tao/node_optimization.hpp"
#include "tao/node_samples.hpp"

namespace tao {

namespace {

// The sample lists and statistics of one run. The first accepted change
// recomputes everything from the data (the tree's stored statistics may come
// from other data); after that a change at a node can only move samples
// inside the node's subtree, so only that subtree is re-routed and
// recomputed, which gives the same lists and statistics.
class RunState {
 public:
  explicit RunState(TaoAdapter& adapter) : adapter_(adapter) {}

  void startSweep() { samplesPerNode = allSamples(); }

  void nodeChanged(unsigned long id) {
    if (!fromData_) {
      samplesPerNode = allSamples();
      adapter_.recomputeLeafStats(samplesPerNode);
      fromData_ = true;
      return;
    }
    routeSubtreeSamples(adapter_.nodes(), adapter_.childIndices(), id, adapter_.X(), samplesPerNode);
    adapter_.recomputeNodeStats(samplesPerNode, subtreeNodes(adapter_.nodes(), adapter_.childIndices(), id));
  }

  std::vector<std::vector<unsigned long long>> samplesPerNode;

 private:
  std::vector<std::vector<unsigned long long>> allSamples() const {
    return computeNodeSamples(adapter_.nodes(), adapter_.childIndices(), adapter_.rootIndex(), adapter_.X());
  }

  TaoAdapter& adapter_;
  bool fromData_ = false;
};

// One sweep in post-order; returns whether any node changed.
bool sweep(TaoAdapter& adapter, RunState& state, double lambda, double pairScale, PenaltyScope scope) {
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
    if (optimizeNodeInPlace(adapter, state.samplesPerNode, id, lambda, pairScale, scope)) {
      state.nodeChanged(id);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void optimize(TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale, PenaltyScope scope) {
  if (adapter.nodes().empty() || nRuns == 0) return;
  RunState state(adapter);
  for (unsigned long long run = 0; run < nRuns; ++run) {
    state.startSweep();
    if (!sweep(adapter, state, lambda, pairScale, scope)) return;
  }
}

}  // namespace tao
