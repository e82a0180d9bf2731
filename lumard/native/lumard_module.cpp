#include <pybind11/pybind11.h>

#include "bindings/lumard_tree_wrappers.hpp"

namespace py = pybind11;
using lumard::bindings::ClassificationLumardTreePy;
using lumard::bindings::RegressionLumardTreePy;

PYBIND11_MODULE(_lumard, m) {
  m.doc() = "Native trees of the LumardTrees package.";

  py::class_<ClassificationLumardTreePy>(m, "ClassificationLumardTree", py::dynamic_attr())
      .def(py::init<>())
      .def_property_readonly("fitted", [](const ClassificationLumardTreePy& self) { return self.tree->fitted; });

  py::class_<RegressionLumardTreePy>(m, "RegressionLumardTree", py::dynamic_attr())
      .def(py::init<>())
      .def_property_readonly("fitted", [](const RegressionLumardTreePy& self) { return self.tree->fitted; });
}
