#include "tao/sweep_driver.hpp"

#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "tao/node_optimization.hpp"
#include "tao/node_samples.hpp"
#include "tao/worker_pool.hpp"

namespace tao {

namespace {

constexpr unsigned long kNoParent = std::numeric_limits<unsigned long>::max();

// The sample lists and statistics of one run, and which nodes could still
// change.
//
// A node's optimisation depends only on its sample list, the data, its own
// router and the routers and leaf statistics of its subtree. So once a node
// has kept its router, it would keep it again until one of these changes:
// it is stale again when its list changes, when a list below it changes
// (which is when a leaf statistic below it can change), or when a router in
// its subtree changes. A node that installed a router stays stale.
//
// A change at a node can only move samples inside its subtree, so only the
// lists there are rebuilt, and only those that moved. The first accepted
// change recomputes every statistic from the data (the tree's stored
// statistics may come from other data) and makes every node stale; after
// that only the statistics of the lists that moved are recomputed, which
// gives the same statistics.
//
// Linear leaves are fitted to the data before the first node, since a grown
// tree's leaves hold constants: every statistic then comes from the data
// from the start. A leaf whose list did not move would be fitted to the same
// rows again, and keep its model.
class RunState {
 public:
  // The routes and lists are computed once and then kept exact throughout the
  // run. `workers` share the work on lists and statistics.
  RunState(TaoAdapter& adapter, WorkerPool& workers, LeafModel leafModel)
      : routes(adapter.nodes(), adapter.childIndices(), adapter.X()),
        samplesPerNode(computeNodeSamples(routes, adapter.rootIndex(), workers)),
        leafOf(adapter.X().n_cols),
        adapter_(adapter),
        workers_(workers),
        stale_(adapter.nodes().size(), true) {
    findParents();
    for (std::size_t id = 0; id < samplesPerNode.size(); ++id) noteLeaf(id);
    if (leafModel == LeafModel::Linear) {
      workers_.checkInterrupted();
      recomputeStats(allNodes());
      fromData_ = true;
    }
  }

  bool mayChange(unsigned long id) const { return stale_[id]; }

  void kept(unsigned long id) { stale_[id] = false; }

  void changed(unsigned long id) {
    routes.refresh(id);
    std::vector<unsigned long> moved = routeSubtreeSamples(routes, id, samplesPerNode, workers_);
    if (!fromData_) {
      for (const unsigned long node : moved) noteLeaf(node);
      recomputeStats(allNodes());
      stale_.assign(stale_.size(), true);
      fromData_ = true;
      return;
    }
    workers_.forEach(moved.size(), [&](std::size_t i) { noteLeaf(moved[i]); });  // moved leaves hold other samples
    recomputeStats(moved);
    markWithAncestors(id);
    for (const unsigned long node : moved) markWithAncestors(node);
  }

  RouteTable routes;
  std::vector<std::vector<unsigned long long>> samplesPerNode;
  // leafOf[s]: the leaf sample s reaches. Trees have far fewer than 2^32 nodes.
  std::vector<std::uint32_t> leafOf;

 private:
  void noteLeaf(std::size_t id) {
    if (!adapter_.nodes().at(id).leaf()) return;
    for (const unsigned long long s : samplesPerNode[id]) leafOf[s] = static_cast<std::uint32_t>(id);
  }

  // Parents as met going down from the root, each node once, so that every
  // chain of parents ends at the root.
  void findParents() {
    const std::vector<ShapeFunctionNode>& nodes = adapter_.nodes();
    parents_.assign(nodes.size(), kNoParent);
    std::vector<bool> seen(nodes.size(), false);
    std::vector<unsigned long> pending{adapter_.rootIndex()};
    seen[adapter_.rootIndex()] = true;
    while (!pending.empty()) {
      const unsigned long id = pending.back();
      pending.pop_back();
      if (nodes.at(id).leaf()) continue;
      for (const unsigned long child : adapter_.childIndices().at(id)) {
        if (child >= nodes.size() || seen[child]) continue;  // a bad id is refused where a sample goes to it
        seen[child] = true;
        parents_[child] = id;
        pending.push_back(child);
      }
    }
  }

  std::vector<unsigned long> allNodes() const {
    std::vector<unsigned long> ids(samplesPerNode.size());
    std::iota(ids.begin(), ids.end(), 0UL);
    return ids;
  }

  // The statistics of `nodeIds`, one node per task.
  void recomputeStats(const std::vector<unsigned long>& nodeIds) {
    workers_.forEach(nodeIds.size(), [&](std::size_t i) { adapter_.recomputeNodeStats(samplesPerNode, {nodeIds[i]}); });
  }

  void markWithAncestors(unsigned long id) {
    for (unsigned long node = id; node != kNoParent; node = parents_[node]) stale_[node] = true;
  }

  TaoAdapter& adapter_;
  WorkerPool& workers_;
  std::vector<bool> stale_;
  std::vector<unsigned long> parents_;  // kNoParent for the root and the nodes it does not reach
  bool fromData_ = false;
};

// One sweep in post-order; returns whether any node changed.
bool sweep(TaoAdapter& adapter, RunState& state, const RunOptions& options, WorkerPool& workers) {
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
    if (!state.mayChange(id)) continue;
    const RunPaths paths{state.routes, state.leafOf};
    if (optimizeNodeInPlace(adapter, state.samplesPerNode, &paths, id, options, workers)) {
      state.changed(id);
      changed = true;
    } else {
      state.kept(id);
    }
  }
  return changed;
}

}  // namespace

void optimize(TaoAdapter& adapter, unsigned long long nRuns, const RunOptions& options) {
  adapter.chooseLeafModel(options);
  if (adapter.nodes().empty() || nRuns == 0) return;
  WorkerPool workers(options.nJobs, options.interrupted);
  RunState state(adapter, workers, options.leafModel);
  for (unsigned long long run = 0; run < nRuns; ++run) {
    if (!sweep(adapter, state, options, workers)) return;
  }
}

void optimize(TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale) {
  RunOptions options;
  options.lambda = lambda;
  options.pairScale = pairScale;
  optimize(adapter, nRuns, options);
}

}  // namespace tao
