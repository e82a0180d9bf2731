#pragma once

#include <cstddef>
#include <functional>
#include <limits>

// Points of the path of L1 strengths unless a refinement asks for another
// count: enough that the path passes through each sparsity the node's
// problem offers.
inline constexpr unsigned kObliquePathPoints = 20;
// Largest violation of the optimality conditions a solution of the path may
// keep unless a refinement allows more. Gradients are of order one at most:
// the weights sum to 1 and every column has unit spread.
inline constexpr double kObliqueTolerance = 1e-7;

// How many points the path of L1 strengths has, how far down it goes from
// the strength that keeps every weight at zero, and how dense its routers may get.
struct ObliquePathOptions {
  unsigned points = kObliquePathPoints;
  double smallestRatio = 1e-3;
  double tolerance = kObliqueTolerance;
  // The most non-zero weights a router may have. The path runs from sparse
  // to dense, so it stops at the first point beyond this: the points after
  // it would only be denser, and they are the dearest to solve.
  std::size_t maxFeatures = std::numeric_limits<std::size_t>::max();
  // Called before each point is fitted, if set; what it throws abandons the
  // path (a refinement that is interrupted stops this way).
  std::function<void()> beforePoint;
};
