#pragma once

#include <armadillo>

#include "model/lumard_tree.hpp"
#include "tree_options.hpp"

namespace lumard {

// Grow `tree` afresh on X (features x samples). Class numbers of output k in
// `y` must be below their output's count (the largest label + 1 is used).
// Statistics of every node and bin are filled as refinement recomputes them.
void fitClassificationTree(ClassificationLumardTree& tree, const arma::Mat<float>& X,
                           const arma::Mat<unsigned long>& y, const arma::Row<float>& weights,
                           const TreeOptions& options);
void fitRegressionTree(RegressionLumardTree& tree, const arma::Mat<float>& X, const arma::Mat<float>& y,
                       const arma::Row<float>& weights, const TreeOptions& options);

}  // namespace lumard
