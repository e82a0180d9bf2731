#pragma once

#include "tao/run_options.hpp"
#include "tao/tao_adapter.hpp"

namespace tao {

// Runs up to nRuns bottom-up sweeps over the tree's internal nodes, re-fitting
// each node's router (post-order, the last child's subtree first). Sample
// lists and leaf statistics follow every accepted change; a sweep that
// changes nothing ends the run.
void optimize(TaoAdapter& adapter, unsigned long long nRuns, const RunOptions& options);

// The same with the other options at their defaults.
void optimize(TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale);

}  // namespace tao
