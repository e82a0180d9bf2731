#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "model/lumard_tree.hpp"

namespace lumard {

// The nodes every sample of X (C-contiguous, samples x features) passes
// through, root first and its leaf last, as the (indptr, indices) arrays of a
// compressed sparse row matrix of samples x nodes: sample s visits
// indices[indptr[s]:indptr[s + 1]]. Samples go the way the nodes' routers send
// them, exactly as prediction routes them.
pybind11::tuple decisionPaths(const LumardTree& tree,
                              pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast> X);

}  // namespace lumard
