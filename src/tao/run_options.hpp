#pragma once

#include <cstddef>
#include <functional>
#include <limits>

#include "routers/oblique/oblique_path_options.hpp"

class ObliquePathCache;

namespace tao {

// Which sample count a split's penalty is priced by: the samples at its node
// (a split deep in the tree, where few samples arrive, is nearly free), or the
// samples at the root (every split pays the same, as in cost-complexity
// pruning).
enum class PenaltyScope { Node, Tree };

// The sample count lambda is multiplied by for a node (or a leaf) that
// `nodeSamples` of the run's `allSamples` reach: in reward units, one
// feature of a router there, or one weight of a linear leaf, costs lambda
// times this count.
inline std::size_t pricedSamples(PenaltyScope scope, std::size_t nodeSamples, std::size_t allSamples) {
  return scope == PenaltyScope::Tree ? allSamples : nodeSamples;
}

// What the leaf step fits a leaf to its rows: the constant of the tree's loss
// (mean or median), or, under squared error, a sparse linear model of the
// columns of X with its intercept (see tao::fitLinearLeaf), each non-zero
// weight priced as a router's feature is.
enum class LeafModel { Constant, Linear };

// How one refinement runs. Every field has the value that gives the plain
// behaviour, so a new option leaves existing callers as they are.
struct RunOptions {
  // Penalty weight of a router on one feature, per sample of its node.
  double lambda = 0.0;
  // Penalty of a pair router relative to a univariate one.
  double pairScale = 1.1;
  // Threads that share the refinement, the calling one included: nodes of
  // which none lies below another at once, and the candidates of a node that
  // has the tree to itself. 1 starts none. Every count gives the same tree.
  unsigned nJobs = 1;
  // Whether nodes with two children also try routers on a sparse hyperplane.
  bool oblique = false;
  // The shape of each node's path of L1 strengths: fewer points or a looser
  // tolerance cost less, for routers a little further from the path's
  // exact points. Its beforePoint is the node's own.
  ObliquePathOptions obliquePath;
  // Past this many training rows in its care set, a node's oblique path is
  // solved on a stratified sample of this many (see
  // oblique::stratifiedRowSample); its routers are still trained and scored
  // on every row, so only a router that betters the whole node is installed.
  std::size_t obliqueSampleRows = std::numeric_limits<std::size_t>::max();
  // The sample count that lambda is multiplied by.
  PenaltyScope penaltyScope = PenaltyScope::Node;
  LeafModel leafModel = LeafModel::Constant;
  // Where oblique paths solved before are looked up (borrowed; none: every
  // path is solved). Results are the same either way.
  ObliquePathCache* obliqueCache = nullptr;
  // Asked on the calling thread whether to stop: before each node, each
  // candidate router and each point of the oblique path it works on, and
  // while it waits for the other threads. True ends the refinement with
  // tao::Interrupted and leaves the tree as the last completed node left it.
  // It is asked often and should answer quickly. Empty: never asked.
  std::function<bool()> interrupted;
};

}  // namespace tao
