#pragma once

#include <memory>
#include <utility>

#include "bindings/tree_guard.hpp"
#include "model/lumard_tree.hpp"

// The native values behind the Python classes ClassificationLumardTree and
// RegressionLumardTree of the LumardTrees package. Both extension modules
// see these types through pybind11's shared registry, so their layout is part
// of the contract: the first member points to the native tree. Python
// threads share these objects, so every use of the tree goes through the
// guard: whileReading below, or a TreeGuard::Writing held for the change.
namespace lumard::bindings {

struct ClassificationLumardTreePy {
  std::unique_ptr<ClassificationLumardTree> tree = std::make_unique<ClassificationLumardTree>();
  mutable TreeGuard guard;
};

struct RegressionLumardTreePy {
  std::unique_ptr<RegressionLumardTree> tree = std::make_unique<RegressionLumardTree>();
  mutable TreeGuard guard;
};

// read(tree) with the wrapper's tree, which nothing changes meanwhile.
template <typename Wrapper, typename Read>
auto whileReading(const Wrapper& self, Read&& read) {
  const TreeGuard::Reading reading(self.guard);
  return read(*self.tree);
}

// Puts `tree` in the wrapper's place once nothing else uses the old one.
template <typename Wrapper, typename Tree>
void replaceTree(Wrapper& self, std::unique_ptr<Tree> tree) {
  const TreeGuard::Writing writing(self.guard);
  self.tree = std::move(tree);
}

}  // namespace lumard::bindings
