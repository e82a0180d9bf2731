#include "model/tree_walker.hpp"

const NodeRoute& TreeWalker::routeOf(unsigned long id) {
  std::uint32_t& slot = slots_.at(id);
  if (slot == 0) {
    routes_.emplace_back(tree_.nodes[id], X_);
    slot = static_cast<std::uint32_t>(routes_.size());
  }
  return routes_[slot - 1];
}
