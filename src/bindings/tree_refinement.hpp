#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <armadillo>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bindings/lumard_tree_wrappers.hpp"
#include "bindings/read_only_view.hpp"
#include "bindings/signal_poll.hpp"
#include "bindings/tree_guard.hpp"
#include "tao/interruption.hpp"
#include "tao/run_options.hpp"
#include "tao/sweep_driver.hpp"

namespace lumard::bindings {

// One refinement of one tree, in the steps that the entry's checks come
// between: it holds the tree alone from construction until close(), so that
// what the checks read of the tree (its labels, its columns, its fitted flag)
// still holds when the engine refines it. Its arrays come converted and
// checked; it binds them without copying (the weights are copied) and keeps
// them alive for the engine.
template <typename Wrapper, typename Adapter, typename Target>
class TreeRefinement {
  using Tree = typename decltype(Wrapper::tree)::element_type;

 public:
  // Waits until nothing else uses the tree; the binding layer's
  // reference-cast error for a wrapper without a tree.
  explicit TreeRefinement(Wrapper& wrapper) : writing_(std::in_place, wrapper.guard), tree_(treeOf(wrapper)) {}

  // Binds X (n_samples, n_features), y (n_samples,) or (n_samples,
  // n_outputs) and the weights (none: 1 each), and builds the adapter over
  // them, whose own checks may refuse them. Returns whether the tree was
  // fitted before.
  bool adapt(CArray<float> X, CArray<Target> y, std::optional<CArray<float>> weights) {
    Tree& tree = open();
    requireOneRowPerSample(X, y, weights);
    const bool fitted = tree.fitted;
    bound_.emplace(tree, std::move(X), std::move(y), std::move(weights));
    return fitted;
  }

  const Adapter& adapter() { return adapted().adapter; }

  // Runs the sweeps without the interpreter lock. On the main thread, what a
  // signal handler raises (Ctrl-C's KeyboardInterrupt) stops them and is
  // raised here.
  void run(unsigned long long nRuns, tao::RunOptions options, bool onMainThread) {
    Adapter& adapter = adapted().adapter;
    SignalPoll poll;
    if (onMainThread) options.interrupted = [&poll] { return poll(); };
    try {
      const pybind11::gil_scoped_release released;
      tao::optimize(adapter, nRuns, options);
    } catch (const tao::Interrupted&) {
      poll.raise();
    }
  }

  // Lets go of the arrays, then of the tree; nothing can be done after.
  void close() {
    bound_.reset();
    writing_.reset();
  }

 private:
  // The arrays and the adapter that holds references to them.
  struct Bound {
    Bound(Tree& tree, CArray<float> XArray, CArray<Target> yArray, std::optional<CArray<float>> weightArray)
        : X(std::move(XArray)),
          y(std::move(yArray)),
          // A C-contiguous (samples, columns) buffer is the column-major
          // columns x samples matrix the engine works on.
          samples(readOnlyView(X, X.shape(1), X.shape(0))),
          targets(readOnlyView(y, y.ndim() == 1 ? 1 : y.shape(1), y.shape(0))),
          weights(weightArray ? arma::Row<float>(weightArray->data(), X.shape(0))
                              : arma::Row<float>(X.shape(0), arma::fill::ones)),
          adapter(tree, samples, targets, weights) {}

    const CArray<float> X;
    const CArray<Target> y;
    const arma::Mat<float> samples;
    const arma::Mat<Target> targets;
    const arma::Row<float> weights;
    Adapter adapter;
  };

  static Tree& treeOf(Wrapper& wrapper) {
    if (!wrapper.tree) throw pybind11::reference_cast_error();
    return *wrapper.tree;
  }

  // What the views rely on; the entry's checks have made sure of it.
  static void requireOneRowPerSample(const CArray<float>& X, const CArray<Target>& y,
                                     const std::optional<CArray<float>>& weights) {
    const bool weightsFit = !weights || (weights->ndim() == 1 && weights->shape(0) == X.shape(0));
    const bool yFits = (y.ndim() == 1 || y.ndim() == 2) && y.shape(0) == X.shape(0);
    if (X.ndim() != 2 || !yFits || !weightsFit) {
      throw std::invalid_argument(
          "TreeRefinement::adapt: X must be 2-D, y 1-D or 2-D, the weights 1-D, each with one row per sample");
    }
  }

  Tree& open() const {
    if (!writing_) throw std::logic_error("TreeRefinement: the refinement is closed");
    return tree_;
  }

  Bound& adapted() {
    open();
    if (!bound_) throw std::logic_error("TreeRefinement: adapt comes first");
    return *bound_;
  }

  std::optional<TreeGuard::Writing> writing_;
  Tree& tree_;
  std::optional<Bound> bound_;
};

}  // namespace lumard::bindings
