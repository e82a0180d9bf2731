/*
 * Walks each sample through the tree and packs the visited node ids as compressed sparse rows. The
 * walk fills plain vectors with the interpreter lock released; the NumPy arrays are made from them
 * once the lock is held again.
 */
#include "decision_paths.hpp"

#include <algorithm>
#include <vector>

#include "model/tree_walker.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

py::array_t<long long> asArray(const std::vector<long long>& values) {
  py::array_t<long long> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

}  // namespace

py::tuple decisionPaths(const LumardTree& tree, const WalkPlan& plan, const bindings::CArray<float>& X) {
  const arma::Mat<float> samples = bindings::readOnlyView(X, X.shape(1), X.shape(0));
  // The leading 0 gives n samples n + 1 offsets: paths of 3 and 2 nodes yield 0, 3, 5.
  std::vector<long long> indptr{0};
  std::vector<long long> indices;
  {
    py::gil_scoped_release release;
    TreeWalker walker(tree, plan, samples);
    for (unsigned long long s = 0; s < samples.n_cols; ++s) {
      walker.walk(s, [&](unsigned long id) { indices.push_back(static_cast<long long>(id)); });
      indptr.push_back(static_cast<long long>(indices.size()));
    }
  }
  return py::make_tuple(asArray(indptr), asArray(indices));
}

}  // namespace lumard
