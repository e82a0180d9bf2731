#pragma once

#include <memory>

#include "model/lumard_tree.hpp"

// The native values behind the Python classes ClassificationLumardTree and
// RegressionLumardTree of the LumardTrees package. Both extension modules
// see these types through pybind11's shared registry, so their layout is part
// of the contract: the first member points to the native tree.
namespace lumard::bindings {

struct ClassificationLumardTreePy {
  std::unique_ptr<ClassificationLumardTree> tree = std::make_unique<ClassificationLumardTree>();
};

struct RegressionLumardTreePy {
  std::unique_ptr<RegressionLumardTree> tree = std::make_unique<RegressionLumardTree>();
};

}  // namespace lumard::bindings
