#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/read_only_view.hpp"
#include "model/lumard_tree.hpp"
#include "model/walk_plan.hpp"

namespace lumard {

// The nodes every sample of X (C-contiguous, samples x features) passes
// through, root first and its leaf last, as the (indptr, indices) arrays of a
// compressed sparse row matrix of samples x nodes: sample s visits
// indices[indptr[s]:indptr[s + 1]]. Samples go the way the nodes' routers send
// them, exactly as prediction routes them; `plan` is the tree's plan as the tree
// is now.
pybind11::tuple decisionPaths(const LumardTree& tree, const WalkPlan& plan, const bindings::CArray<float>& X);

}  // namespace lumard
