#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <armadillo>

#include "model/linear_leaf.hpp"
#include "tao/leaf_design.hpp"

namespace tao {

// Points of a leaf's path of L1 strengths: a geometric run from the strength
// that keeps every weight at zero down to kLeafSmallestRatio of it, then the
// unpenalised fit, so that a leaf whose rows lie on a plane recovers it. A
// sparse model's weights shrink by about the strength, which adds to its
// training error; the run goes far down so that the sparse points near its
// end are all but unshrunk (a point costs sweeps over the columns, not
// passes over the rows).
inline constexpr unsigned kLeafPathPoints = 30;
inline constexpr double kLeafSmallestRatio = 1e-6;

// One point of an output's path: its model in input units and its training
// error, sum_i w_i (y_i - prediction_i)^2 under the leaf's weights w (not
// normalised), computed from the solver's sums.
struct LinearPathPoint {
  double strength;  // in the target's units
  LinearTerms terms;
  double error;
};

// The path of output `output` of y (one row per output, one column per
// sample) over the leaf whose rows `design` reads, its samples weighing
// `totalWeight` in all and their targets averaging `mean` under the weights:
// the lasso at each strength, the intercept unpenalised. `strengths` (in the
// target's units, decreasing) replace the leaf's own path when given; when
// last(point) is true the path ends with that point. A point whose weights
// in input units all vanish is the constant `mean`; an output that is
// constant over the leaf, or a leaf whose columns all are, has that point alone.
std::vector<LinearPathPoint> linearLeafPath(LeafDesign& design, const arma::Mat<float>& y, unsigned long output,
                                            double mean, double totalWeight,
                                            const std::vector<double>* strengths = nullptr,
                                            const std::function<bool(const LinearPathPoint&)>& last = {});

// The model the leaf step gives a leaf that the rows `samples` reach, under
// squared error, each non-zero weight costing `weightPrice` in reward units:
// per output, the lowest training error plus price among the constant
// (`means`, the weighted mean of each output), the best point of its path
// and, when it has weights, the model `current` gives that output (null: a
// constant leaf); ties go to the first of these. The path stops at its first
// point that has as many weights as the leaf has rows of positive weight (a
// model with its intercept needs more rows than weights) or whose weights
// alone cost more than its best point so far: the points after it are denser
// still. So a leaf with too few rows for any weight, one whose columns are all
// constant over its rows, and one of zero weight are constant. Returns the
// empty model (a constant leaf) when no output keeps a weight.
LinearLeaf fitLinearLeaf(const arma::Mat<float>& X, const arma::Mat<float>& y, const arma::Row<float>& weights,
                         const std::vector<unsigned long long>& samples, const std::vector<double>& means,
                         double weightPrice, const LinearLeaf* current);

}  // namespace tao
