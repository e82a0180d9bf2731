#include "l1_logistic_path_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "path_binding.hpp"
#include "routers/oblique/l1_logistic_solver.hpp"
#include "routers/oblique/oblique_candidates.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

using bindings::CArray;

// Every column of X is a candidate row; the columns left out as constant
// keep a zero weight.
SolvedPath solvePath(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& labels,
                     const arma::Row<float>& weights, const std::optional<std::vector<double>>& strengths) {
  std::vector<unsigned long long> rows(trainX.n_rows);
  for (std::size_t j = 0; j < rows.size(); ++j) rows[j] = j;
  const oblique::LogisticProblem problem = oblique::standardisedProblem(trainX, labels, weights, rows);
  oblique::L1LogisticSolver solver(problem);
  const ObliquePathOptions options;
  SolvedPath path(trainX.n_rows);
  for (const double strength :
       strengths ? *strengths
                 : oblique::geometricStrengths(solver.maxStrength(), options.points, options.smallestRatio)) {
    const oblique::LogisticFit fit = solver.solve(strength);
    const std::vector<double> inputWeights = problem.inputWeights(fit.coefficients);
    path.add(strength, problem.rows, inputWeights, problem.inputBias(fit.intercept, inputWeights));
  }
  return path;
}

py::dict l1LogisticPath(const CArray<float>& X, const CArray<unsigned long>& y,
                        const std::optional<CArray<float>>& sampleWeight,
                        const std::optional<std::vector<double>>& strengths) {
  const PathRows rows = pathRows("_l1_logistic_path", X, y, "label", sampleWeight);
  const arma::Row<unsigned long> labels(y.data(), y.shape(0));
  SolvedPath path;
  {
    py::gil_scoped_release release;
    path = solvePath(rows.X, labels, rows.weights, strengths);
  }
  return path.toDict();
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
