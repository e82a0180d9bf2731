/*
 * Walks a path of penalty strengths from the strongest down and turns each fit into a hyperplane
 * router in input units. One solver carries its solution from point to point, and routerOf
 * converts each fit. Empty and repeated routers are skipped, while one with too many rows ends the
 * walk.
 */
#include "routers/oblique/oblique_candidates.hpp"

#include <algorithm>

#include "routers/oblique/l1_logistic_solver.hpp"
#include "routers/oblique/logistic_problem.hpp"

namespace {

using Oblique = ObliqueClassificationDiscretizer;

// The router of one path point; none when every weight is zero in input
// units (a coefficient so small that dividing by a large spread loses it
// counts as zero).
std::unique_ptr<Oblique> routerOf(const oblique::LogisticProblem& problem, const oblique::LogisticFit& fit) {
  const std::vector<double> inputWeights = problem.inputWeights(fit.coefficients);
  std::vector<unsigned long long> rows;
  std::vector<double> weights;
  std::vector<double> spreads;
  // Stays as long as the problem's columns, since inputBias pairs it with the means by position,
  // whereas rows, weights and spreads are compacted. Entries left at 0 keep a rejected weight out
  // of the bias too.
  std::vector<double> kept(inputWeights.size(), 0.0);
  for (std::size_t j = 0; j < inputWeights.size(); ++j) {
    if (!Oblique::isValidWeight(inputWeights[j])) continue;
    rows.push_back(problem.rows[j]);
    weights.push_back(inputWeights[j]);
    spreads.push_back(problem.spreads[j]);
    kept[j] = inputWeights[j];
  }
  if (rows.empty()) return nullptr;
  const double bias = problem.inputBias(fit.intercept, kept);
  return std::make_unique<Oblique>(std::move(rows), std::move(weights), bias, std::move(spreads));
}

bool sameHyperplane(const Oblique& a, const Oblique& b) {
  return a.rows() == b.rows() && a.weights() == b.weights() && a.bias() == b.bias();
}

}  // namespace

std::vector<std::unique_ptr<Oblique>> obliqueCandidates(const arma::Mat<float>& trainX,
                                                       const arma::Row<unsigned long>& trainLabels,
                                                       const arma::Row<float>& trainWeights,
                                                       const std::vector<unsigned long long>& rows,
                                                       const ObliquePathOptions& options) {
  std::vector<std::unique_ptr<Oblique>> routers;
  const oblique::LogisticProblem problem = oblique::standardisedProblem(trainX, trainLabels, trainWeights, rows);
  // Must precede the solver, whose starting model needs positive weight on both labels.
  if (problem.design.n_cols == 0 || !problem.hasBothLabels()) return routers;
  oblique::L1LogisticSolver solver(problem, true, options.tolerance);
  if (!(solver.maxStrength() > 0.0)) return routers;
  for (const double strength : oblique::geometricStrengths(solver.maxStrength(), options.points, options.smallestRatio)) {
    if (options.beforePoint) options.beforePoint();
    std::unique_ptr<Oblique> router = routerOf(problem, solver.solve(strength));
    // Skips rather than stops: at the first strength, maxStrength, every coefficient is 0, and
    // weaker penalties further on can still bring rows in.
    if (!router) continue;
    if (router->rows().size() > options.maxFeatures) break;
    // Looks through all the routers kept so far, not just the last one; the comparison is exact,
    // so hyperplanes that differ by rounding both stay.
    const auto same = [&router](const std::unique_ptr<Oblique>& earlier) { return sameHyperplane(*earlier, *router); };
    if (std::none_of(routers.begin(), routers.end(), same)) routers.push_back(std::move(router));
  }
  return routers;
}
