#pragma once

#include <vector>

#include "tao/penalty_scope.hpp"
#include "tao/tao_adapter.hpp"

namespace tao {

// Re-fits the router of internal node `node` to the node's reduced problem:
// trains one univariate router per feature and one pair router per stored
// pair candidate, scores them with the current router and a router sending
// everything to one child, and installs the best. Ties go to the earliest of
// dummy, current, univariate, pair. Returns whether the node changed. The
// penalty is priced by the node's sample count, or the root's under
// PenaltyScope::Tree.
bool optimizeNodeInPlace(TaoAdapter& adapter, const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                         unsigned long node, double lambda, double pairScale,
                         PenaltyScope scope = PenaltyScope::Node);

}  // namespace tao
