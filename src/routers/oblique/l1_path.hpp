#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// What the L1-penalised paths share (the oblique routers' logistic path and
// the linear leaves' least-squares path): the strengths a path visits and the
// optimality conditions of a penalised coefficient.
namespace oblique {

// `count` strengths from `largest` down to largest * smallestRatio, evenly
// spaced on a log scale (just `largest` when count is 1).
std::vector<double> geometricStrengths(double largest, unsigned count, double smallestRatio);

// The proximal step of |.|: value moved towards zero by threshold, and 0 within it.
inline double softThreshold(double value, double threshold) {
  if (value > threshold) return value - threshold;
  if (value < -threshold) return value + threshold;
  return 0.0;
}

// How far a penalised coefficient c with loss gradient g breaks its
// optimality condition: g = -strength * sign(c) away from zero, |g| <=
// strength at zero.
inline double conditionViolation(double g, double c, double strength) {
  return c != 0.0 ? std::fabs(g + std::copysign(strength, c)) : std::max(std::fabs(g) - strength, 0.0);
}

}  // namespace oblique
