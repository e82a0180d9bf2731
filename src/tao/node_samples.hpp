#pragma once

#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"
#include "tao/route_table.hpp"
#include "tao/worker_pool.hpp"

namespace tao {

// For every node id, the samples (columns of X) that reach it when all
// samples start at the root, in increasing order. Unreachable nodes get
// empty lists.
std::vector<std::vector<unsigned long long>> computeNodeSamples(
    const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
    unsigned long rootIndex, const arma::Mat<float>& X);
// The same along the routes of `routes`, with `workers` routing parts of a
// list at once.
std::vector<std::vector<unsigned long long>> computeNodeSamples(const RouteTable& routes, unsigned long rootIndex,
                                                                WorkerPool& workers);

// Rebuilds the lists of the nodes below `start` by routing start's own list
// down its subtree, and returns the nodes whose list changed, parents before
// children. The lists below `start` must be those its subtree's routers gave
// start's previous list. After a router change at `start` (and its route's
// refresh) this gives the lists computeNodeSamples would.
std::vector<unsigned long> routeSubtreeSamples(const RouteTable& routes, unsigned long start,
                                               std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                               WorkerPool& workers);

}  // namespace tao
