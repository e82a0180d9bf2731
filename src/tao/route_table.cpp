/*
 * Caches one step per node so that walking a sample down the tree avoids going back to the node
 * and its child list. The constructor fills all steps through refresh, and both walks then follow
 * them until they meet a leaf. Nodes that split at one threshold take a short path in next, and
 * the others go through nextThroughRoute.
 */
#include "tao/route_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "tao/column_prefetch.hpp"

namespace tao {

RouteTable::RouteTable(const std::vector<ShapeFunctionNode>& nodes,
                       const std::vector<std::vector<unsigned long>>& childIndices, const arma::Mat<float>& X)
    : nodes_(nodes), childIndices_(childIndices), X_(X), steps_(nodes.size()) {
  for (unsigned long id = 0; id < nodes.size(); ++id) refresh(id);
}

void RouteTable::refresh(unsigned long id) {
  const ShapeFunctionNode& node = nodes_.at(id);
  Step& step = steps_.at(id);
  // Starting from a default step clears the split of a former router, so each early return below
  // leaves a consistent step.
  step = Step();
  if (node.leaf()) return;
  step.leaf = false;
  step.route = NodeRoute(node, X_);
  if (id >= childIndices_.size()) return;  // refused when a walk reaches it
  // This points into the child list itself, so a list that reallocates needs a refresh before the
  // next walk.
  step.children = childIndices_[id].data();
  step.numChildren = childIndices_[id].size();
  const std::optional<NodeRoute::Split> split = step.route.split();
  // Without three valid positions the step keeps split false, and nextThroughRoute checks the
  // child for each sample.
  if (!split || std::max({split->below, split->above, split->missing}) >= step.numChildren) return;
  step.split = true;
  step.threshold = split->threshold;
  // Positions 0, 1, 1 over children {5, 9} become {5, 9, 9}. A value equal to the threshold takes
  // the first entry.
  step.splitChildren = {step.children[split->below], step.children[split->above], step.children[split->missing]};
}

unsigned long RouteTable::nextThroughRoute(unsigned long current, const Step& step, unsigned long long sample) const {
  const unsigned long k = step.route.child(sample);
  if (k >= step.numChildren) {
    children(current);  // a node without a child list is refused first
    throw std::runtime_error(kWalkOutOfRangeMessage);
  }
  return step.children[k];
}

unsigned long RouteTable::leafFrom(unsigned long start, unsigned long long sample) const {
  unsigned long current = start;
  while (true) {
    const Step& step = steps_.at(current);
    if (step.leaf) return current;
    current = next(current, step, sample);
  }
}

void RouteTable::leavesFrom(unsigned long start, const unsigned long long* samples, std::size_t count,
                            std::uint32_t* leaves) const {
  // A walk is a chain of dependent loads; this many chains at once keep the core busy.
  constexpr std::size_t kWidth = 8;
  // Samples this far ahead have their columns of X fetched while the current ones walk.
  constexpr std::size_t kAhead = 4 * kWidth;
  // A count of 20 is walked in blocks of 8, 8 and 4.
  for (std::size_t first = 0; first < count; first += kWidth) {
    const std::size_t width = std::min(kWidth, count - first);
    for (std::size_t j = first + kAhead; j < std::min(count, first + kAhead + kWidth); ++j) {
      prefetchColumn(X_, samples[j]);
    }
    std::array<unsigned long, kWidth> current;
    current.fill(start);
    // Each round moves every unfinished walk down one level; those at a leaf wait, and a round
    // without a move ends the block.
    for (bool moving = true; moving;) {
      moving = false;
      for (std::size_t j = 0; j < width; ++j) {
        const Step& step = steps_.at(current[j]);
        if (step.leaf) continue;
        current[j] = next(current[j], step, samples[first + j]);
        moving = true;
      }
    }
    for (std::size_t j = 0; j < width; ++j) leaves[first + j] = static_cast<std::uint32_t>(current[j]);
  }
}

}  // namespace tao
