#pragma once

#include <memory>
#include <vector>

#include <armadillo>

#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "routers/oblique/oblique_path_options.hpp"

// The candidate routers of a node with two children: the points of a
// weighted L1 logistic regression path fitted to the node's care set
// (training rows `trainX`, one column per row, labelled with the child, 0 or
// 1, weighted by `trainWeights`; empty weights count each row once) over the
// X rows `rows`, standardised over the care set. Each point becomes a router
// on the rows with a non-zero weight, in the order of `rows`, its hyperplane
// in the input's own units. The all-zero point is left out (sending
// everything to one child is the dummy router's job), as is a point equal to
// an earlier one; rows constant over the care set never enter. The path ends
// before its first point with more than options.maxFeatures rows. The
// routers are untrained: Train on the care set fills their bins. Equal inputs
// give equal routers.
std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> obliqueCandidates(
    const arma::Mat<float>& trainX, const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
    const std::vector<unsigned long long>& rows, const ObliquePathOptions& options = {});
