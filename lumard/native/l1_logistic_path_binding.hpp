#pragma once

#include <pybind11/pybind11.h>

namespace lumard {

// Registers `_l1_logistic_path`, the solver behind the oblique routers' candidates,
// so that tests can hold it against other L1 logistic regression solvers.
void defineL1LogisticPath(pybind11::module_& module);

}  // namespace lumard
