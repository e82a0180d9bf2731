#pragma once

#include "tao/run_options.hpp"
#include "tao/tao_adapter.hpp"

namespace tao {

// Runs up to nRuns bottom-up sweeps over the tree's internal nodes, re-fitting
// each node's router (post-order, the last child's subtree first). Sample
// lists and leaf statistics follow every accepted change; a sweep that
// changes nothing ends the run. Leaves fit the model options.leafModel names
// (the adapter refuses one its tree cannot hold, before anything changes);
// linear leaves are first fitted to their rows before the first node, when
// nRuns > 0. When options.interrupted asks to stop, throws
// tao::Interrupted between two nodes or inside one before it changes: the tree
// is then as the last completed node left it, its statistics those of its
// routing.
void optimize(TaoAdapter& adapter, unsigned long long nRuns, const RunOptions& options);

// The same with the other options at their defaults.
void optimize(TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale);

}  // namespace tao
