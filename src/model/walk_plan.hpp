#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/lumard_tree.hpp"

// What walking samples down a tree reads of each node, read off the tree in
// one pass so that walks read one small record per node: the node's children
// and, for a split of one row of X into two children (NodeRoute::split), the
// split itself with the children's ids. A plan describes the tree as it was
// when the plan was made; it must be made again once the tree changes.
class WalkPlan {
 public:
  struct Step {
    bool leaf = true;
    // A split: finite values of row `row` above `threshold` go to node
    // `above`, the other finite ones to `below`, the missing ones to `missing`.
    bool split = false;
    unsigned long long row = 0;
    double threshold = 0.0;
    unsigned long below = 0;
    unsigned long above = 0;
    unsigned long missing = 0;
    // Any other internal node is routed through its NodeRoute, the
    // `routed`-th of the plan's routed nodes.
    std::size_t routed = 0;
    const unsigned long* children = nullptr;  // in partition order
    std::size_t numChildren = 0;
  };

  explicit WalkPlan(const LumardTree& tree);

  // Node `id`'s step; std::out_of_range for an id beyond the tree.
  const Step& step(unsigned long id) const { return steps_.at(id); }
  // How many internal nodes are not splits.
  std::size_t routedCount() const { return routedCount_; }

 private:
  std::vector<Step> steps_;
  std::size_t routedCount_ = 0;
};
