#pragma once

#include <pybind11/pybind11.h>

namespace lumard {

// Registers `_linear_leaf_path`, the path behind the models of linear leaves,
// so that tests can hold it against other weighted lasso solvers.
void defineLinearLeafPath(pybind11::module_& module);

}  // namespace lumard
