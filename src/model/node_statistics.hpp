#pragma once

#include <array>
#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"

// Statistics of a set of samples (columns of the targets): what a tree keeps
// per node and per router bin. Growth and refinement both fill a tree's
// statistics with these, so a grown tree and a refined one describe their
// nodes alike.

// Per output, the summed weight of each class. Labels must be below their
// output's class count.
std::vector<std::vector<double>> classWeightsOf(const std::vector<unsigned long long>& samples,
                                                const arma::Mat<unsigned long>& y, const arma::Row<float>& weights,
                                                const std::vector<unsigned long>& nClassesPerOutput);

// The squared-loss prediction of a leaf: per output the weighted mean (0 when
// the samples weigh nothing) and the moments (sum w*y, sum w*y^2).
struct MeanLeaf {
  std::vector<double> values;
  std::vector<std::array<float, 2>> moments;
};
MeanLeaf meanLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                    const arma::Row<float>& weights, unsigned long nOutputs);

// The absolute-loss prediction of a leaf: per output the weighted median (0
// for no samples).
std::vector<double> medianLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                                 const arma::Row<float>& weights, unsigned long nOutputs);

// The per-bin statistics of `node` (one entry per entry of its binToPartition)
// from its samples, bins[t] being the bin of samples[t]; every bin must be
// below the node's number of bins. Classification fills the class weights
// and leaves the moments empty.
void fillClassificationBins(ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
                            const std::vector<unsigned long>& bins, const arma::Mat<unsigned long>& y,
                            const arma::Row<float>& weights, const std::vector<unsigned long>& nClassesPerOutput);
// Regression fills the moments under squared loss only, and never the class weights.
void fillRegressionBins(ShapeFunctionNode& node, const std::vector<unsigned long long>& samples,
                        const std::vector<unsigned long>& bins, const arma::Mat<float>& y,
                        const arma::Row<float>& weights, bool squaredLoss);
