#pragma once

#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <vector>

#include <armadillo>

#include "bindings/read_only_view.hpp"

namespace lumard {

// What the path bindings (_l1_logistic_path, _linear_leaf_path), which let
// tests hold the engine's L1 paths against other solvers, share.

// The rows a path binding solves on,
// checked: X (rows, columns) as the engine's columns x rows matrix, bound
// without copying, and the weights, one per row (empty when none are given).
// y must be 1-D with one `entry` per row of X.
struct PathRows {
  arma::Mat<float> X;
  arma::Row<float> weights;
};
PathRows pathRows(const std::string& binding, const bindings::CArray<float>& X, const pybind11::array& y,
                  const char* entry, const std::optional<bindings::CArray<float>>& sampleWeight);

// What a path binding returns, point by point: the strengths, the
// coefficients on every one of `columns` columns of X (in its units; zero for
// the columns a point leaves out) and the intercepts.
class SolvedPath {
 public:
  explicit SolvedPath(std::size_t columns = 0) : columns_(columns) {}

  // A point whose weights[t] is that of column rows[t].
  void add(double strength, const std::vector<unsigned long long>& rows, const std::vector<double>& weights,
           double intercept);
  // {"strengths", "coef" (points x columns), "intercept"} as NumPy arrays.
  pybind11::dict toDict() const;

 private:
  std::size_t columns_;
  std::vector<double> strengths_;
  std::vector<double> coefficients_;  // points x columns, row-major
  std::vector<double> intercepts_;
};

}  // namespace lumard
