/*
 * Lets Python run the L1 logistic solver on arrays of its own. l1LogisticPath checks the shapes
 * and prepares the matrices, then solvePath works without the interpreter lock: it standardises
 * the columns, solves for each strength in turn and converts each fit back to input units. The
 * results return to NumPy arrays after the lock is retaken.
 */
#include "l1_logistic_path_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "bindings/read_only_view.hpp"
#include "routers/oblique/l1_logistic_solver.hpp"
#include "routers/oblique/oblique_candidates.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

using bindings::CArray;

// Entry k of strengths and of intercepts belongs to row k of coefficients, so the three grow
// together, one step per strength.
struct Path {
  std::vector<double> strengths;
  std::vector<double> coefficients;  // strengths x columns of X, row-major, in input units
  std::vector<double> intercepts;
};

// Every column of X is a candidate row; the columns left out as constant
// keep a zero weight.
Path solvePath(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& labels, const arma::Row<float>& weights,
               const std::optional<std::vector<double>>& strengths) {
  std::vector<unsigned long long> rows(trainX.n_rows);
  for (std::size_t j = 0; j < rows.size(); ++j) rows[j] = j;
  const oblique::LogisticProblem problem = oblique::standardisedProblem(trainX, labels, weights, rows);
  // One solver serves the whole path, so each solve can start from the previous fit. The problem
  // is declared first and so outlives it.
  oblique::L1LogisticSolver solver(problem);
  const ObliquePathOptions options;
  Path path;
  // Given strengths are used as they are, in their own order. An empty list counts as given and
  // yields an empty path, not the default one.
  path.strengths = strengths ? *strengths
                             : oblique::geometricStrengths(solver.maxStrength(), options.points, options.smallestRatio);
  for (const double strength : path.strengths) {
    const oblique::LogisticFit fit = solver.solve(strength);
    const std::vector<double> inputWeights = problem.inputWeights(fit.coefficients);
    std::vector<double> dense(trainX.n_rows, 0.0);
    // The fit has one weight per kept column, and problem.rows maps it back. If column 2 of 4 is
    // left out, rows holds 0, 1, 3: the third weight goes to dense[3] and dense[2] stays zero.
    for (std::size_t j = 0; j < inputWeights.size(); ++j) dense[problem.rows[j]] = inputWeights[j];
    path.coefficients.insert(path.coefficients.end(), dense.begin(), dense.end());
    // The bias depends on the weights in input units, so it is computed after them.
    path.intercepts.push_back(problem.inputBias(fit.intercept, inputWeights));
  }
  return path;
}

py::dict l1LogisticPath(const CArray<float>& X, const CArray<unsigned long>& y,
                        const std::optional<CArray<float>>& sampleWeight,
                        const std::optional<std::vector<double>>& strengths) {
  // The number of dimensions is checked first because shape(1) is read just below.
  if (X.ndim() != 2) throw std::invalid_argument("_l1_logistic_path: X must be 2-D");
  const std::size_t n = X.shape(0);
  const std::size_t p = X.shape(1);
  if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != n) {
    throw std::invalid_argument("_l1_logistic_path: y must be 1-D with one label per row of X");
  }
  // X is rows x columns in C order, that is columns x rows in column-major order.
  const arma::Mat<float> trainX = bindings::readOnlyView(X, p, n);
  const arma::Row<unsigned long> labels(y.data(), n);
  // Stays empty when no sample weights are given, and is passed on that way.
  arma::Row<float> weights;
  if (sampleWeight) {
    if (sampleWeight->ndim() != 1 || static_cast<std::size_t>(sampleWeight->shape(0)) != n) {
      throw std::invalid_argument("_l1_logistic_path: sample_weight must be 1-D with one weight per row of X");
    }
    weights = arma::Row<float>(sampleWeight->data(), n);
  }
  Path path;
  {
    // solvePath touches no Python object: the strengths are already a C++ vector. Path is declared
    // outside the block so that the arrays can be built from it once the lock is back.
    py::gil_scoped_release release;
    path = solvePath(trainX, labels, weights, strengths);
  }
  py::array_t<double> coefficients({path.strengths.size(), p});
  // Both sides are row-major, so a flat copy is enough: with 5 columns, strength 3 and column 2
  // meet at 3 * 5 + 2 = 17.
  std::copy(path.coefficients.begin(), path.coefficients.end(), coefficients.mutable_data());
  // Given no owner object, these array constructors copy the data, so the arrays outlive the local
  // Path.
  return py::dict(py::arg("strengths") = py::array_t<double>(path.strengths.size(), path.strengths.data()),
                  py::arg("coef") = coefficients,
                  py::arg("intercept") = py::array_t<double>(path.intercepts.size(), path.intercepts.data()));
}

}  // namespace

void defineL1LogisticPath(py::module_& module) {
  // A None for either optional argument arrives as an empty std::optional, through the casters of
  // pybind11/stl.h.
  module.def("_l1_logistic_path", &l1LogisticPath, py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
             py::arg("strengths") = py::none(),
             "Weighted L1-penalised logistic regression along a path of strengths, warm-started, on the columns of X "
             "standardised under the sample weights (missing values take the mean). Minimises, at each strength,\n"
             "sum_i s_i log-loss_i / sum_i s_i + strength * sum_j spread_j |coef_j|. Returns a dict with the "
             "strengths, coef (one row per strength, in the units of X) and intercept.");
}

}  // namespace lumard
