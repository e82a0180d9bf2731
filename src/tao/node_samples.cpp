#include "tao/node_samples.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace tao {

std::vector<std::vector<unsigned long long>> computeNodeSamples(
    const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
    unsigned long rootIndex, const arma::Mat<float>& X) {
  WorkerPool callerOnly(1);
  return computeNodeSamples(RouteTable(nodes, childIndices, X), rootIndex, callerOnly);
}

std::vector<std::vector<unsigned long long>> computeNodeSamples(const RouteTable& routes, unsigned long rootIndex,
                                                                WorkerPool& workers) {
  std::vector<std::vector<unsigned long long>> samplesPerNode(routes.nodes().size());
  auto& rootSamples = samplesPerNode.at(rootIndex);
  rootSamples.reserve(routes.X().n_cols);
  for (unsigned long long s = 0; s < routes.X().n_cols; ++s) rootSamples.push_back(s);
  routeSubtreeSamples(routes, rootIndex, samplesPerNode, workers);
  return samplesPerNode;
}

namespace {

using Samples = std::vector<unsigned long long>;

// The samples that leave and those that enter the list of `node`; both in
// increasing order.
struct Move {
  unsigned long node;
  Samples leaving;
  Samples entering;
};

// Fewer samples than this are routed on one thread.
constexpr std::size_t kMinRoutedPerRange = 1024;

// `samples` split by the child position the node routes each of them to.
// Each list gets exactly the room it needs: a tree's lists hold every
// sample once per level.
std::vector<Samples> routeToChildren(const NodeRoute& route, std::size_t numChildren, const Samples& samples,
                                     WorkerPool& workers) {
  std::vector<unsigned> positions(samples.size());
  workers.forEachRange(samples.size(), workers.rangeCount(samples.size(), kMinRoutedPerRange),
                       [&](std::size_t, std::size_t begin, std::size_t end) {
                         for (std::size_t t = begin; t < end; ++t) {
                           const unsigned long k = route.child(samples[t]);
                           if (k >= numChildren) {
                             throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
                           }
                           positions[t] = static_cast<unsigned>(k);
                         }
                       });
  std::vector<std::size_t> counts(numChildren, 0);
  for (const unsigned k : positions) ++counts[k];
  std::vector<Samples> routed(numChildren);
  for (std::size_t k = 0; k < numChildren; ++k) routed[k].reserve(counts[k]);
  for (std::size_t t = 0; t < samples.size(); ++t) routed[positions[t]].push_back(samples[t]);
  return routed;
}

Samples difference(const Samples& from, const Samples& without) {
  Samples rest;
  std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(rest));
  return rest;
}

// (list without leaving) with entering merged in; leaving is part of the
// list and entering is not.
Samples moved(const Samples& list, const Samples& leaving, const Samples& entering) {
  Samples result;
  result.reserve(list.size() - leaving.size() + entering.size());
  auto out = leaving.begin();
  auto in = entering.begin();
  for (const unsigned long long s : list) {
    if (out != leaving.end() && *out == s) {
      ++out;
      continue;
    }
    for (; in != entering.end() && *in < s; ++in) result.push_back(*in);
    result.push_back(s);
  }
  result.insert(result.end(), in, entering.end());
  return result;
}

// Whether no two of `nodes` are the same, so that their lists can be
// rewritten at once.
bool distinct(std::vector<unsigned long> nodes) {
  std::sort(nodes.begin(), nodes.end());
  return std::adjacent_find(nodes.begin(), nodes.end()) == nodes.end();
}

// Runs work(i) for every i < count, on the workers when `together` holds.
// Each task then routes on its thread alone, since tasks must not share the
// pool; otherwise each routes with the workers.
template <typename Work>
void forEachMove(std::size_t count, bool together, WorkerPool& workers, Work&& work) {
  if (together && count > 1 && workers.size() > 1) {
    workers.forEach(count, [&](std::size_t i) {
      WorkerPool callerOnly(1);
      work(i, callerOnly);
    });
    return;
  }
  for (std::size_t i = 0; i < count; ++i) work(i, workers);
}

// The moves into the children of move.node, with their lists updated; none
// below a leaf.
std::vector<Move> advance(const RouteTable& routes, const Move& move,
                          std::vector<std::vector<unsigned long long>>& samplesPerNode, WorkerPool& workers) {
  std::vector<Move> next;
  if (routes.nodes().at(move.node).leaf()) return next;
  const auto& children = routes.children(move.node);
  const NodeRoute& route = routes.route(move.node);
  std::vector<Samples> leaving = routeToChildren(route, children.size(), move.leaving, workers);
  std::vector<Samples> entering = routeToChildren(route, children.size(), move.entering, workers);
  for (std::size_t k = 0; k < children.size(); ++k) {
    if (leaving[k].empty() && entering[k].empty()) continue;
    Samples& list = samplesPerNode.at(children[k]);
    list = moved(list, leaving[k], entering[k]);
    next.push_back({children[k], std::move(leaving[k]), std::move(entering[k])});
  }
  return next;
}

}  // namespace

// Only the samples that move are routed below the first level: the others
// keep their paths, since no router below `start` changed. The lists are
// rewritten a level at a time, the lists of one level at once when they
// belong to different nodes.
std::vector<unsigned long> routeSubtreeSamples(const RouteTable& routes, unsigned long start,
                                               std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                               WorkerPool& workers) {
  std::vector<unsigned long> changed;
  if (routes.nodes().at(start).leaf()) return changed;
  const auto& firstChildren = routes.children(start);
  std::vector<Samples> routed =
      routeToChildren(routes.route(start), firstChildren.size(), samplesPerNode.at(start), workers);
  std::vector<std::optional<Move>> first(firstChildren.size());
  forEachMove(firstChildren.size(), distinct(firstChildren), workers, [&](std::size_t k, WorkerPool&) {
    Samples& list = samplesPerNode.at(firstChildren[k]);
    Move move{firstChildren[k], difference(list, routed[k]), difference(routed[k], list)};
    if (move.leaving.empty() && move.entering.empty()) return;
    list.swap(routed[k]);
    first[k] = std::move(move);
  });
  // Breadth-first, so a parent's list is complete before its children's are read.
  std::vector<Move> level;
  for (std::optional<Move>& move : first) {
    if (move) level.push_back(std::move(*move));
  }
  while (!level.empty()) {
    std::vector<unsigned long> children;
    for (const Move& move : level) {
      changed.push_back(move.node);
      if (!routes.nodes().at(move.node).leaf()) {
        children.insert(children.end(), routes.children(move.node).begin(), routes.children(move.node).end());
      }
    }
    std::vector<std::vector<Move>> next(level.size());
    forEachMove(level.size(), distinct(children), workers, [&](std::size_t i, WorkerPool& routing) {
      next[i] = advance(routes, level[i], samplesPerNode, routing);
    });
    level.clear();
    for (std::vector<Move>& moves : next) {
      for (Move& move : moves) level.push_back(std::move(move));
    }
  }
  return changed;
}

}  // namespace tao
