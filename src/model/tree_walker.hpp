#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <armadillo>

#include "model/lumard_tree.hpp"
#include "model/node_route.hpp"

inline constexpr const char* kRoutedOutOfRangeMessage = "TreeWalker: routed partition out of range";

// Walks samples (columns of X) down a tree from the root, one at a time. A
// node's route is read off the node the first time a walk reaches it, so a
// walk costs what its path costs however large the tree: a few samples
// touch a few nodes. Routes give what the nodes give (see NodeRoute).
//
// Only reads the tree and X, which must outlive the walker and not change
// meanwhile; each thread walks with a walker of its own.
class TreeWalker {
 public:
  TreeWalker(const LumardTree& tree, const arma::Mat<float>& X)
      : tree_(tree), X_(X), slots_(tree.nodes.size(), 0) {}

  // The leaf `sample` reaches, calling visit(id) on every node of its way,
  // the root and the leaf included.
  template <typename Visit>
  unsigned long walk(unsigned long long sample, Visit&& visit);

 private:
  const NodeRoute& routeOf(unsigned long id);

  const LumardTree& tree_;
  const arma::Mat<float>& X_;
  // Per node: 0 until its route is read, then its position in routes_ + 1.
  std::vector<std::uint32_t> slots_;
  std::vector<NodeRoute> routes_;
};

template <typename Visit>
unsigned long TreeWalker::walk(unsigned long long sample, Visit&& visit) {
  unsigned long id = tree_.rootIndex;
  visit(id);
  while (!tree_.nodes.at(id).leaf()) {
    const unsigned long k = routeOf(id).child(sample);
    const std::vector<unsigned long>& children = tree_.childIndices.at(id);
    if (k >= children.size()) throw std::runtime_error(kRoutedOutOfRangeMessage);
    id = children[k];
    visit(id);
  }
  return id;
}
