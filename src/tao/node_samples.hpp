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

// Rebuilds the lists of the nodes below `start` by routing start's own list
// down its subtree, and returns the nodes whose list changed, parents before
// children. The lists below `start` must be those its subtree's routers gave
// start's previous list. After a router change at `start` this gives the
// lists computeNodeSamples would.
std::vector<unsigned long> routeSubtreeSamples(const std::vector<ShapeFunctionNode>& nodes,
                                               const std::vector<std::vector<unsigned long>>& childIndices,
                                               unsigned long start, const arma::Mat<float>& X,
                                               std::vector<std::vector<unsigned long long>>& samplesPerNode);

}  // namespace tao
