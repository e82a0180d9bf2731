#pragma once

#include <cstdint>
#include <vector>

#include "tao/route_table.hpp"
#include "tao/run_options.hpp"
#include "tao/tao_adapter.hpp"
#include "tao/worker_pool.hpp"

namespace tao {

// Where the samples of a run go: every node's route, and leafOf[s], the leaf
// sample s reaches now.
struct RunPaths {
  const RouteTable& routes;
  const std::vector<std::uint32_t>& leafOf;
};

// Re-fits the router of internal node `node` to the node's reduced problem:
// trains one univariate router per feature, one pair router per stored pair
// candidate and, with options.oblique on a node with two children, the
// routers of an L1 logistic path over every row (each penalised per row it
// reads; the path of a care set of more than options.obliqueSampleRows
// training rows is solved on a sample of them), scores them with the current
// router and a router sending everything to one child, and installs the best. Ties go to the earliest of
// dummy, current, univariate, pair, oblique; a dummy that would replace a
// router already sending everything to the same child leaves the node as it is.
// Returns whether the node changed. `workers` share the care set and the
// candidates; the result does not depend on how many there are. `paths`,
// when given, spare walking each sample down the children from the node.
bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         const RunPaths* paths, unsigned long node, const RunOptions& options, WorkerPool& workers);

// The same on the calling thread alone, walking every sample.
bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         unsigned long node, double lambda, double pairScale);

}  // namespace tao
