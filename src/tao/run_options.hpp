#pragma once

namespace tao {

// How one refinement runs. Every field has the value that gives the plain
// behaviour, so a new option leaves existing callers as they are.
struct RunOptions {
  // Penalty weight of a router on one feature, per sample of its node.
  double lambda = 0.0;
  // Penalty of a pair router relative to a univariate one.
  double pairScale = 1.1;
  // Threads that work on one node, the calling one included; 1 starts none.
  // Every count gives the same tree.
  unsigned nJobs = 1;
  // Whether nodes with two children also try routers on a sparse hyperplane.
  bool oblique = false;
};

}  // namespace tao
