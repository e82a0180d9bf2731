#include "linear_leaf_path_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bindings/read_only_view.hpp"
#include "tao/linear_leaf_fit.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

using bindings::CArray;

struct Path {
  std::vector<double> strengths;
  std::vector<double> coefficients;  // points x columns of X, row-major, in input units
  std::vector<double> intercepts;
  std::vector<double> errors;
};

// Every row of X is a leaf's row, every column a candidate column.
Path solvePath(const arma::Mat<float>& X, const arma::Mat<float>& y, const arma::Row<float>& weights,
               const std::optional<std::vector<double>>& strengths) {
  std::vector<unsigned long long> samples(X.n_cols);
  std::iota(samples.begin(), samples.end(), 0ULL);
  double total = 0.0;
  double sum = 0.0;
  for (arma::uword i = 0; i < X.n_cols; ++i) {
    total += weights[i];
    sum += static_cast<double>(weights[i]) * y(0, i);
  }
  if (!(total > 0.0)) throw std::invalid_argument("_linear_leaf_path: the weights must add up to more than 0");
  std::vector<double> shares(X.n_cols);
  for (arma::uword i = 0; i < X.n_cols; ++i) shares[i] = weights[i] / total;
  tao::LeafDesign design(X, samples, std::move(shares));
  Path path;
  for (const tao::LinearPathPoint& point :
       tao::linearLeafPath(design, y, 0, sum / total, total, strengths ? &*strengths : nullptr)) {
    std::vector<double> dense(X.n_rows, 0.0);
    for (std::size_t t = 0; t < point.terms.columns.size(); ++t) dense[point.terms.columns[t]] = point.terms.weights[t];
    path.strengths.push_back(point.strength);
    path.coefficients.insert(path.coefficients.end(), dense.begin(), dense.end());
    path.intercepts.push_back(point.terms.intercept);
    path.errors.push_back(point.error);
  }
  return path;
}

py::array_t<double> asArray(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::dict linearLeafPath(const CArray<float>& X, const CArray<float>& y, const std::optional<CArray<float>>& sampleWeight,
                        const std::optional<std::vector<double>>& strengths) {
  if (X.ndim() != 2) throw std::invalid_argument("_linear_leaf_path: X must be 2-D");
  const std::size_t n = X.shape(0);
  const std::size_t p = X.shape(1);
  if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != n) {
    throw std::invalid_argument("_linear_leaf_path: y must be 1-D with one target per row of X");
  }
  // X is rows x columns in C order, that is columns x rows in column-major order.
  const arma::Mat<float> samples = bindings::readOnlyView(X, p, n);
  const arma::Mat<float> targets = bindings::readOnlyView(y, 1, n);
  arma::Row<float> weights(n, arma::fill::ones);
  if (sampleWeight) {
    if (sampleWeight->ndim() != 1 || static_cast<std::size_t>(sampleWeight->shape(0)) != n) {
      throw std::invalid_argument("_linear_leaf_path: sample_weight must be 1-D with one weight per row of X");
    }
    weights = arma::Row<float>(sampleWeight->data(), n);
  }
  Path path;
  {
    py::gil_scoped_release release;
    path = solvePath(samples, targets, weights, strengths);
  }
  py::array_t<double> coefficients({path.strengths.size(), p});
  std::copy(path.coefficients.begin(), path.coefficients.end(), coefficients.mutable_data());
  return py::dict(py::arg("strengths") = asArray(path.strengths), py::arg("coef") = coefficients,
                  py::arg("intercept") = asArray(path.intercepts), py::arg("error") = asArray(path.errors));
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
