#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"
#include "model/node_route.hpp"

namespace tao {

inline constexpr const char* kWalkOutOfRangeMessage = "tao::walkToLeaf: routed partition out of range";

// The route of every node of a tree, for walking many samples down it. Holds
// references to the tree's nodes, child lists and X; whoever changes a
// node's router refreshes its route before the table is used again.
class RouteTable {
 public:
  RouteTable(const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
             const arma::Mat<float>& X);

  void refresh(unsigned long id);

  const std::vector<ShapeFunctionNode>& nodes() const { return nodes_; }
  const std::vector<unsigned long>& children(unsigned long id) const { return childIndices_.at(id); }
  const NodeRoute& route(unsigned long id) const { return steps_.at(id).route; }
  const arma::Mat<float>& X() const { return X_; }

  // The leaf `sample` reaches from node `start`, as LumardTaoAdapter::walkToLeaf finds it.
  unsigned long leafFrom(unsigned long start, unsigned long long sample) const;
  // leaves[i] = leafFrom(start, samples[i]) for every i < count. Several
  // samples walk at once, so that the steps of one overlap the waits of
  // another; the first failure met is not necessarily the first in order.
  void leavesFrom(unsigned long start, const unsigned long long* samples, std::size_t count,
                  std::uint32_t* leaves) const;

 private:
  // What a walk reads at one node, side by side.
  struct Step {
    bool leaf = true;
    NodeRoute route;  // internal nodes only
    const unsigned long* children = nullptr;
    std::size_t numChildren = 0;
    // A route that splits at one threshold, into children that exist: the
    // ids of the children below, above and of missing values, looked up once.
    bool split = false;
    double threshold = 0.0;
    std::array<unsigned long, 3> splitChildren{};
  };

  // The child of internal node `current` (whose step is `step`) that `sample` goes to.
  unsigned long next(unsigned long current, const Step& step, unsigned long long sample) const {
    if (!step.split || !step.route.direct(sample)) return nextThroughRoute(current, step, sample);
    const double value = step.route.value(sample);
    return step.splitChildren[!std::isfinite(value) ? 2 : step.threshold < value];
  }
  unsigned long nextThroughRoute(unsigned long current, const Step& step, unsigned long long sample) const;

  const std::vector<ShapeFunctionNode>& nodes_;
  const std::vector<std::vector<unsigned long>>& childIndices_;
  const arma::Mat<float>& X_;
  std::vector<Step> steps_;  // one per node
};

}  // namespace tao
