#pragma once

#include <pybind11/pybind11.h>

#include "model/feature_info.hpp"
#include "model/inner_discretizer.hpp"

namespace lumard {

// Plain Python data describing a router: its "kind" ("univariate",
// "categorical", "pair", "oblique"; "unknown" for a router of any other class), the
// values that define how it routes, and its per-bin outputs "num_leaves",
// "leaf_stats", "leaf_num_samples" and "leaf_node_weights". None for no
// router. The samples of each bin are left out. restoreRouter reads it back.
pybind11::object describeRouter(const Router* router);

// {"kind": "numeric" | "categorical", "columns": [rows of X]}.
pybind11::dict describeFeatureInfo(const FeatureInfo& info);

}  // namespace lumard
