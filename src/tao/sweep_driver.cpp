#include "tao/sweep_driver.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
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
// lists there are rebuilt, and only those that moved. Unless the tree's
// statistics are already those of the data, the first accepted change
// recomputes every statistic from the data (the tree's may come from other
// data) and makes every node stale; after that only the statistics of the
// lists that moved are recomputed, which gives the same statistics.
//
// Nodes of disjoint subtrees share no list, statistic or router, so once the
// statistics are the data's, nodes none of which lies below another may be
// optimised at the same time (each with a serial part of the pool) and give
// what one after the other gives.
//
// Linear leaves are fitted to the data before the first node, since a grown
// tree's leaves hold constants: every statistic then comes from the data
// from the start. A leaf whose list did not move would be fitted to the same
// rows again, and keep its model.
class RunState {
 public:
  // The routes and lists are computed once and then kept exact throughout the
  // run. With several threads the statistics are compared with the data's up
  // front, so that a first change need not touch other subtrees.
  RunState(TaoAdapter& adapter, WorkerPool& workers, LeafModel leafModel)
      : routes(adapter.nodes(), adapter.childIndices(), adapter.X()),
        samplesPerNode(computeNodeSamples(routes, adapter.rootIndex(), workers)),
        leafOf(adapter.X().n_cols),
        adapter_(adapter),
        stale_(adapter.nodes().size()) {
    markAll();
    findParents();
    for (std::size_t id = 0; id < samplesPerNode.size(); ++id) noteLeaf(id);
    if (leafModel == LeafModel::Linear) {
      workers.checkInterrupted();
      recomputeStats(allNodes(), workers);
      fromData_ = true;
    } else {
      fromData_ = workers.size() > 1 && adapter.statisticsMatchData(samplesPerNode);
    }
  }

  bool mayChange(unsigned long id) const { return stale_[id].load(std::memory_order_relaxed); }

  void kept(unsigned long id) { stale_[id].store(false, std::memory_order_relaxed); }

  // Whether the statistics are the data's, so that disjoint subtrees may change at once.
  bool fromData() const { return fromData_; }

  // Whether every node the root reaches has one parent, as in a tree.
  bool isTree() const { return isTree_; }

  // The parent of `id`; kNoParent for the root and the nodes it does not reach.
  unsigned long parent(unsigned long id) const { return parents_[id]; }

  // Brings the lists and statistics in step with the new router of `id`,
  // with `workers`, and marks the nodes that may change now.
  void changed(unsigned long id, WorkerPool& workers) {
    routes.refresh(id);
    std::vector<unsigned long> moved = routeSubtreeSamples(routes, id, samplesPerNode, workers);
    if (!fromData_) {
      for (const unsigned long node : moved) noteLeaf(node);
      recomputeStats(allNodes(), workers);
      markAll();
      fromData_ = true;
      return;
    }
    workers.forEach(moved.size(), [&](std::size_t i) { noteLeaf(moved[i]); });  // moved leaves hold other samples
    recomputeStats(moved, workers);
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
        if (child >= nodes.size()) continue;  // a bad id is refused where a sample goes to it
        if (seen[child]) {
          isTree_ = false;
          continue;
        }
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
  void recomputeStats(const std::vector<unsigned long>& nodeIds, WorkerPool& workers) {
    workers.forEach(nodeIds.size(), [&](std::size_t i) { adapter_.recomputeNodeStats(samplesPerNode, {nodeIds[i]}); });
  }

  void markWithAncestors(unsigned long id) {
    for (unsigned long node = id; node != kNoParent; node = parents_[node]) {
      stale_[node].store(true, std::memory_order_relaxed);
    }
  }

  void markAll() {
    for (std::atomic<bool>& stale : stale_) stale.store(true, std::memory_order_relaxed);
  }

  TaoAdapter& adapter_;
  // Threads on disjoint subtrees mark their common ancestors; an ancestor is
  // read only once its subtrees are done, after the marks.
  std::vector<std::atomic<bool>> stale_;
  std::vector<unsigned long> parents_;  // kNoParent for the root and the nodes it does not reach
  bool fromData_ = false;
  bool isTree_ = true;
};

// Optimises `id` if it may change; returns whether it did.
bool visit(TaoAdapter& adapter, RunState& state, unsigned long id, const RunOptions& options, WorkerPool& workers) {
  if (!state.mayChange(id)) return false;
  const RunPaths paths{state.routes, state.leafOf};
  if (!optimizeNodeInPlace(adapter, state.samplesPerNode, &paths, id, options, workers)) {
    state.kept(id);
    return false;
  }
  state.changed(id, workers);
  return true;
}

// One sweep in post-order, the last child's subtree first, with every thread
// on each node in turn; returns whether any node changed.
bool sweepInOrder(TaoAdapter& adapter, RunState& state, const RunOptions& options, WorkerPool& workers) {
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
    changed = visit(adapter, state, id, options, workers) || changed;
  }
  return changed;
}

// The order in which the threads of a parallel sweep take the internal
// nodes below the root: a node once all its internal children are done,
// the one with the most samples first (its ancestors are the longest work
// still ahead). Tells a thread to stop once every node is done or one failed.
class NodeSchedule {
 public:
  NodeSchedule(TaoAdapter& adapter, const RunState& state)
      : state_(state), root_(adapter.rootIndex()), waitingFor_(adapter.nodes().size(), 0) {
    const std::vector<ShapeFunctionNode>& nodes = adapter.nodes();
    const auto scheduled = [&](unsigned long id) { return !nodes[id].leaf() && state.parent(id) != kNoParent; };
    for (unsigned long id = 0; id < nodes.size(); ++id) {
      if (!scheduled(id)) continue;
      ++remaining_;
      if (state.parent(id) != root_) ++waitingFor_[state.parent(id)];
    }
    for (unsigned long id = 0; id < nodes.size(); ++id) {
      if (scheduled(id) && waitingFor_[id] == 0) push(id);
    }
  }

  // The next node to optimise; none once every node is done or one failed.
  // Waiting for one, the thread asks `workers` whether to stop.
  std::optional<unsigned long> next(WorkerPool& workers) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (ready_.empty() && remaining_ > 0 && !failed_) {
      lock.unlock();
      workers.checkInterrupted();
      lock.lock();
      readyOrOver_.wait_for(lock, WorkerPool::kInterruptPollInterval,
                            [&] { return !ready_.empty() || remaining_ == 0 || failed_; });
    }
    if (ready_.empty() || failed_) return std::nullopt;
    std::pop_heap(ready_.begin(), ready_.end(), fewerSamples());
    const unsigned long id = ready_.back();
    ready_.pop_back();
    return id;
  }

  void done(unsigned long id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    --remaining_;
    const unsigned long parent = state_.parent(id);
    if (parent != root_ && --waitingFor_[parent] == 0) push(parent);
    readyOrOver_.notify_all();
  }

  void fail() {
    const std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    readyOrOver_.notify_all();
  }

 private:
  // Orders the heap of ready nodes.
  struct FewerSamples {
    const RunState& state;
    bool operator()(unsigned long a, unsigned long b) const {
      return state.samplesPerNode[a].size() < state.samplesPerNode[b].size();
    }
  };
  FewerSamples fewerSamples() const { return {state_}; }

  void push(unsigned long id) {
    ready_.push_back(id);
    std::push_heap(ready_.begin(), ready_.end(), fewerSamples());
  }

  const RunState& state_;
  const unsigned long root_;  // optimised after the schedule, with every thread
  std::mutex mutex_;
  std::condition_variable readyOrOver_;
  std::vector<std::size_t> waitingFor_;  // internal children not done yet
  std::vector<unsigned long> ready_;     // a heap, most samples on top
  std::size_t remaining_ = 0;
  bool failed_ = false;
};

// One sweep on several threads: every thread takes the nodes below the root
// as they become ready and optimises each with a serial part of the pool;
// the root, which waits for all of them, then has every thread.
bool sweepInParallel(TaoAdapter& adapter, RunState& state, const RunOptions& options, WorkerPool& workers) {
  NodeSchedule schedule(adapter, state);
  std::atomic<bool> changed{false};
  workers.forEach(workers.size(), [&](std::size_t) {
    WorkerPool part = workers.serialPart();
    try {
      while (const std::optional<unsigned long> id = schedule.next(part)) {
        if (visit(adapter, state, *id, options, part)) changed = true;
        schedule.done(*id);
      }
    } catch (...) {
      schedule.fail();
      throw;
    }
  });
  return visit(adapter, state, adapter.rootIndex(), options, workers) || changed;
}

// One sweep; returns whether any node changed. Several threads share the
// nodes once the statistics are the data's; before that a first change
// rewrites every statistic, which nodes elsewhere in the tree read.
bool sweep(TaoAdapter& adapter, RunState& state, const RunOptions& options, WorkerPool& workers) {
  if (adapter.nodes().at(adapter.rootIndex()).leaf()) return false;
  if (workers.size() > 1 && state.fromData() && state.isTree()) {
    return sweepInParallel(adapter, state, options, workers);
  }
  return sweepInOrder(adapter, state, options, workers);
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
