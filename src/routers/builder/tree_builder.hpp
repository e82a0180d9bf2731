#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "routers/builder/frontier.hpp"
#include "routers/builder/heap.hpp"
#include "routers/builder/stack.hpp"

// The growth loop shared by the univariate and categorical routers. The router
// supplies the split search and the bookkeeping through three callbacks; the
// builder owns the stopping rules and the order of growth: depth-first on a
// stack, or best-first on a heap whenever a leaf budget is set.
//
// A candidate's split is searched once, when it is offered to the frontier;
// the heap orders by that search's improvement and the stopping rules test
// the same value when the candidate comes out. Only `depth`, `impurity` and
// `improvement` of a candidate are read here.
template <typename Candidate>
class TreeBuilder {
 public:
  // Searches the candidate's best split, stores it in the candidate and
  // answers whether there is one.
  using CanSplit = std::function<bool(Candidate&, unsigned long long minSamplesLeaf)>;
  // The children of the split stored in the candidate, in order.
  using MakeChildren = std::function<std::vector<Candidate>(Candidate&)>;
  // Enters the split of `parent` into `children` into the router's own structure.
  using Record = std::function<void(Candidate& parent, std::vector<Candidate>& children)>;

  TreeBuilder(unsigned long long minSamplesLeaf, double minImpurityDecrease, unsigned long long maxDepth,
              unsigned long long maxLeaves)
      : minSamplesLeaf(minSamplesLeaf),
        minImpurityDecrease(minImpurityDecrease),
        maxDepth(maxDepth),
        maxLeaves(maxLeaves) {}

  // `root` covers the whole training set and is already scored. Results reach
  // the router through `record` only.
  void buildTree(Candidate& root, CanSplit canSplit, MakeChildren makeChildren, Record record) const {
    std::unique_ptr<frontiers::IFrontier<Candidate>> frontier;
    if (maxLeaves != 0) {
      frontier = std::make_unique<frontiers::Heap<Candidate>>();
    } else {
      frontier = std::make_unique<frontiers::Stack<Candidate>>();
    }

    // Leaves of the grown tree while at least one node is waiting; the depth
    // and improvement limits are not applied to the root.
    unsigned long long leafCount = 0;
    if (root.impurity > minImpurity && canSplit(root, minSamplesLeaf)) {
      frontier->push(root);
      leafCount = 1;
    }

    while (!frontier->empty() && budgetLeft(leafCount)) {
      Candidate node = frontier->peek();
      frontier->pop();
      if (staysLeaf(node)) continue;

      std::vector<Candidate> children = makeChildren(node);
      record(node, children);
      leafCount += children.size() - 1;
      // Once the budget is spent no child would ever be expanded, so their
      // splits are not searched.
      if (!budgetLeft(leafCount)) break;
      for (Candidate& child : children) {
        if (child.impurity > minImpurity && belowDepthLimit(child) && canSplit(child, minSamplesLeaf)) {
          frontier->push(child);
        }
      }
    }
  }

  unsigned long long minSamplesLeaf;
  double minImpurityDecrease;  // compared with improvement + minImpurity
  unsigned long long maxDepth;   // 0 = no limit
  unsigned long long maxLeaves;  // 0 = no budget
  // Only nodes whose impurity exceeds this are split; it is also the
  // tolerance granted to the improvement.
  double minImpurity = std::numeric_limits<double>::epsilon();

 private:
  // Unsigned on purpose: no budget (0) never runs out, a budget of 1 is spent
  // before the root is expanded.
  bool budgetLeft(unsigned long long leafCount) const { return leafCount <= maxLeaves - 1; }

  bool belowDepthLimit(const Candidate& node) const { return maxDepth == 0 || node.depth < maxDepth; }

  bool staysLeaf(const Candidate& node) const {
    return node.impurity <= minImpurity || minImpurity + node.improvement < minImpurityDecrease ||
           !belowDepthLimit(node);
  }
};
