#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "bindings/tree_guard.hpp"
#include "model/lumard_tree.hpp"
#include "model/walk_plan.hpp"

// The native values behind the Python classes ClassificationLumardTree and
// RegressionLumardTree of the LumardTrees package. Both extension modules
// see these types through pybind11's shared registry, so their layout is part
// of the contract: the first member points to the native tree. Python
// threads share these objects, so every use of the tree goes through the
// guard: whileReading below, or a TreeGuard::Writing held for the change.
namespace lumard::bindings {

// The walk plan of a wrapper's tree, made once per change of the tree and
// shared by every walk until the next change.
class WalkPlans {
 public:
  // The plan of `tree`, which the caller reads under its guard, whose count
  // of changes is `changes`.
  std::shared_ptr<const WalkPlan> of(const LumardTree& tree, std::uint64_t changes) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!plan_ || changes_ != changes) {
      plan_ = std::make_shared<const WalkPlan>(tree);
      changes_ = changes;
    }
    return plan_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const WalkPlan> plan_;
  mutable std::uint64_t changes_ = 0;
};

struct ClassificationLumardTreePy {
  std::unique_ptr<ClassificationLumardTree> tree = std::make_unique<ClassificationLumardTree>();
  mutable TreeGuard guard;
  WalkPlans walkPlans;
};

struct RegressionLumardTreePy {
  std::unique_ptr<RegressionLumardTree> tree = std::make_unique<RegressionLumardTree>();
  mutable TreeGuard guard;
  WalkPlans walkPlans;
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
