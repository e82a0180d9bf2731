#pragma once

#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"

namespace tao {

// For every node id, the samples (columns of X) that reach it when all
// samples start at the root, in increasing order. Unreachable nodes get
// empty lists.
std::vector<std::vector<unsigned long long>> computeNodeSamples(
    const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
    unsigned long rootIndex, const arma::Mat<float>& X);

}  // namespace tao
