#pragma once

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include <armadillo>

#include "model/lumard_tree.hpp"
#include "model/node_route.hpp"
#include "model/walk_plan.hpp"

inline constexpr const char* kRoutedOutOfRangeMessage = "TreeWalker: routed partition out of range";

// Walks samples (columns of X) down a tree from the root, one at a time,
// along the tree's WalkPlan: a split reads its row of X and names the next
// node itself; every other node is routed through a NodeRoute read off the
// node the first time a walk reaches it. Either way a walk goes where the
// nodes' own routing sends it, failures included.
//
// Only reads the tree, the plan and X, which must outlive the walker and not
// change meanwhile; each thread walks with a walker of its own.
class TreeWalker {
 public:
  TreeWalker(const LumardTree& tree, const WalkPlan& plan, const arma::Mat<float>& X)
      : tree_(tree), plan_(plan), X_(X), routes_(plan.routedCount()) {}

  // The leaf `sample` reaches, calling visit(id) on every node of its way,
  // the root and the leaf included.
  template <typename Visit>
  unsigned long walk(unsigned long long sample, Visit&& visit);

 private:
  // The next node of `sample` at internal node `id`, asked of the node.
  unsigned long childThroughNode(unsigned long id, const WalkPlan::Step& step, unsigned long long sample);

  const LumardTree& tree_;
  const WalkPlan& plan_;
  const arma::Mat<float>& X_;
  std::vector<std::optional<NodeRoute>> routes_;  // per routed node of the plan, once reached
  std::vector<float> buffer_;
};

template <typename Visit>
unsigned long TreeWalker::walk(unsigned long long sample, Visit&& visit) {
  const bool inX = sample < X_.n_cols;
  const float* column = inX ? X_.colptr(sample) : nullptr;
  unsigned long id = tree_.rootIndex;
  visit(id);
  for (const WalkPlan::Step* step = &plan_.step(id); !step->leaf; step = &plan_.step(id)) {
    if (step->split && inX && step->row < X_.n_rows) {
      const float value = column[step->row];
      id = !std::isfinite(value) ? step->missing : value > step->threshold ? step->above : step->below;
    } else {
      id = childThroughNode(id, *step, sample);
    }
    visit(id);
  }
  return id;
}

// Id of the leaf each column of X reaches; all 0 for a tree without nodes.
// `plan` is the tree's plan as the tree is now.
std::vector<unsigned long> leavesOf(const LumardTree& tree, const WalkPlan& plan, const arma::Mat<float>& X);
// For every node id, the columns of X whose walk from the root passes
// through it, in increasing order.
std::vector<std::vector<unsigned long long>> samplesPerNode(const LumardTree& tree, const arma::Mat<float>& X);
