#include "decision_paths.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace lumard {

namespace {

void appendPath(const LumardTree& tree, const arma::Mat<float>& X, unsigned long long sample,
                std::vector<long long>& indices, std::vector<float>& buffer) {
  unsigned long id = tree.rootIndex;
  indices.push_back(static_cast<long long>(id));
  while (!tree.nodes.at(id).leaf()) {
    const unsigned long k = tree.nodes[id].routeSample(X, sample, buffer);
    const std::vector<unsigned long>& children = tree.childIndices.at(id);
    if (k >= children.size()) throw std::runtime_error("decision_path: routed partition out of range");
    id = children[k];
    indices.push_back(static_cast<long long>(id));
  }
}

py::array_t<long long> asArray(const std::vector<long long>& values) {
  py::array_t<long long> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

}  // namespace

py::tuple decisionPaths(const LumardTree& tree, const bindings::CArray<float>& X) {
  const arma::Mat<float> samples = bindings::readOnlyView(X, X.shape(1), X.shape(0));
  std::vector<long long> indptr{0};
  std::vector<long long> indices;
  {
    py::gil_scoped_release release;
    std::vector<float> buffer;
    for (unsigned long long s = 0; s < samples.n_cols; ++s) {
      appendPath(tree, samples, s, indices, buffer);
      indptr.push_back(static_cast<long long>(indices.size()));
    }
  }
  return py::make_tuple(asArray(indptr), asArray(indices));
}

}  // namespace lumard
