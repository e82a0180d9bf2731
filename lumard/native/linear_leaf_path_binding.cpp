#include "linear_leaf_path_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/node_statistics.hpp"
#include "numpy_arrays.hpp"
#include "path_binding.hpp"
#include "tao/linear_leaf_fit.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

using bindings::CArray;

// A path and the training error of each of its points.
struct LeafPath {
  SolvedPath path;
  std::vector<double> errors;
};

// Every row of X is a leaf's row, every column a candidate column.
LeafPath solvePath(const arma::Mat<float>& X, const arma::Mat<float>& y, const arma::Row<float>& weights,
                   const std::optional<std::vector<double>>& strengths) {
  std::vector<unsigned long long> samples(X.n_cols);
  std::iota(samples.begin(), samples.end(), 0ULL);
  tao::WeightShares weighed = tao::weightSharesOf(weights, samples);
  if (!(weighed.total > 0.0)) throw std::invalid_argument("_linear_leaf_path: the weights must add up to more than 0");
  const double total = weighed.total;
  tao::LeafDesign design(X, samples, std::move(weighed.shares));
  const double mean = meanLeafOf(samples, y, weights, 1).values[0];
  LeafPath solved{SolvedPath(X.n_rows), {}};
  for (const tao::LinearPathPoint& point :
       tao::linearLeafPath(design, y, 0, mean, total, strengths ? &*strengths : nullptr)) {
    solved.path.add(point.strength, point.terms.columns, point.terms.weights, point.terms.intercept);
    solved.errors.push_back(point.error);
  }
  return solved;
}

py::dict linearLeafPath(const CArray<float>& X, const CArray<float>& y,
                        const std::optional<CArray<float>>& sampleWeight,
                        const std::optional<std::vector<double>>& strengths) {
  PathRows rows = pathRows("_linear_leaf_path", X, y, "target", sampleWeight);
  if (rows.weights.is_empty()) rows.weights.ones(rows.X.n_cols);
  const arma::Mat<float> targets = bindings::readOnlyView(y, 1, y.shape(0));
  LeafPath solved;
  {
    py::gil_scoped_release release;
    solved = solvePath(rows.X, targets, rows.weights, strengths);
  }
  py::dict result = solved.path.toDict();
  result["error"] = asArray(solved.errors);
  return result;
}

}  // namespace

void defineLinearLeafPath(py::module_& module) {
  module.def("_linear_leaf_path", &linearLeafPath, py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
             py::arg("strengths") = py::none(),
             "The path of weighted lasso fits a linear leaf chooses its model from, the rows of X being the leaf's "
             "rows: at each strength it minimises, on the columns of X standardised under the sample weights s "
             "(missing values take the mean),\n"
             "sum_i s_i (y_i - intercept - sum_j coef_j x_ij)^2 / (2 sum_i s_i) + strength * sum_j spread_j |coef_j|. "
             "Without strengths, the leaf's own path, from the strength that keeps every weight at zero to the "
             "unpenalised fit. Returns a dict with the strengths, coef (one row per strength, in the units of X), "
             "intercept and error (sum_i s_i (y_i - prediction_i)^2).");
}

}  // namespace lumard
