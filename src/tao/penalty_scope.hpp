#pragma once

namespace tao {

// Which sample count a split's penalty is priced by: the samples at its node
// (a split deep in the tree, where few samples arrive, is nearly free), or the
// samples at the root (every split pays the same, as in cost-complexity
// pruning).
enum class PenaltyScope { Node, Tree };

}  // namespace tao
