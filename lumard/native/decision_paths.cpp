#include "decision_paths.hpp"

#include <algorithm>
#include <vector>

#include "model/tree_walker.hpp"
#include "numpy_arrays.hpp"

namespace py = pybind11;

namespace lumard {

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
