#include "path_binding.hpp"

#include "numpy_arrays.hpp"

#include <stdexcept>

namespace py = pybind11;

namespace lumard {

PathRows pathRows(const std::string& binding, const bindings::CArray<float>& X, const py::array& y, const char* entry,
                  const std::optional<bindings::CArray<float>>& sampleWeight) {
  if (X.ndim() != 2) throw std::invalid_argument(binding + ": X must be 2-D");
  const std::size_t n = X.shape(0);
  if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != n) {
    throw std::invalid_argument(binding + ": y must be 1-D with one " + entry + " per row of X");
  }
  // X is rows x columns in C order, that is columns x rows in column-major order.
  PathRows rows{bindings::readOnlyView(X, X.shape(1), n), {}};
  if (sampleWeight) {
    if (sampleWeight->ndim() != 1 || static_cast<std::size_t>(sampleWeight->shape(0)) != n) {
      throw std::invalid_argument(binding + ": sample_weight must be 1-D with one weight per row of X");
    }
    rows.weights = arma::Row<float>(sampleWeight->data(), n);
  }
  return rows;
}

void SolvedPath::add(double strength, const std::vector<unsigned long long>& rows, const std::vector<double>& weights,
                     double intercept) {
  strengths_.push_back(strength);
  const std::size_t first = coefficients_.size();
  coefficients_.resize(first + columns_, 0.0);
  for (std::size_t t = 0; t < rows.size(); ++t) coefficients_.at(first + rows[t]) = weights.at(t);
  intercepts_.push_back(intercept);
}

py::dict SolvedPath::toDict() const {
  py::array_t<double> coef({strengths_.size(), columns_});
  std::copy(coefficients_.begin(), coefficients_.end(), coef.mutable_data());
  return py::dict(py::arg("strengths") = asArray(strengths_), py::arg("coef") = coef,
                  py::arg("intercept") = asArray(intercepts_));
}

}  // namespace lumard
