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

// Rebuilds the lists of every node below `start` by routing start's own list
// down its subtree; the lists of all other nodes are left as they are. After
// a router change at `start` this gives the lists computeNodeSamples would.
void routeSubtreeSamples(const std::vector<ShapeFunctionNode>& nodes,
                         const std::vector<std::vector<unsigned long>>& childIndices, unsigned long start,
                         const arma::Mat<float>& X, std::vector<std::vector<unsigned long long>>& samplesPerNode);

// `start` and every node below it, parents before their children.
std::vector<unsigned long> subtreeNodes(const std::vector<ShapeFunctionNode>& nodes,
                                        const std::vector<std::vector<unsigned long>>& childIndices,
                                        unsigned long start);

}  // namespace tao
