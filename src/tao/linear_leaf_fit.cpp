#include "tao/linear_leaf_fit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "routers/oblique/l1_path.hpp"
#include "tao/l1_least_squares_solver.hpp"

namespace tao {

namespace {

// An output's targets over the design's samples, centred by their mean and
// divided by their spread (left centred when the spread is zero).
struct StandardTargets {
  std::vector<double> values;
  double squares = 0.0;  // sum_i s_i (y_i - mean)^2
  double spread = 0.0;   // its square root; 0 for targets constant under the weights
};

StandardTargets standardTargets(const LeafDesign& design, const arma::Mat<float>& y, unsigned long output,
                                double mean) {
  const std::vector<unsigned long long>& samples = design.samples();
  StandardTargets targets;
  targets.values.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    targets.values[i] = static_cast<double>(y(output, samples[i])) - mean;
    targets.squares += design.weights()[i] * targets.values[i] * targets.values[i];
  }
  const double spread = std::sqrt(targets.squares);
  if (!(spread > 0.0) || !std::isfinite(spread)) return targets;
  targets.spread = spread;
  for (double& value : targets.values) value /= spread;
  return targets;
}

// The model of coefficients on the standardised columns of a target of
// spread `targetSpread` and mean `mean`, in input units. A weight that
// vanishes (or overflows) in input units is left out.
LinearTerms termsOf(const oblique::Standardisation& standardisation, const std::vector<double>& coefficients,
                    double targetSpread, double mean) {
  std::vector<double> scaled(coefficients.size());
  for (std::size_t j = 0; j < coefficients.size(); ++j) scaled[j] = targetSpread * coefficients[j];
  const std::vector<double> inputWeights = standardisation.inputWeights(scaled);
  std::vector<double> kept(inputWeights.size(), 0.0);
  LinearTerms terms;
  for (std::size_t j = 0; j < inputWeights.size(); ++j) {
    const double w = inputWeights[j];
    if (!std::isfinite(w) || w == 0.0) continue;
    terms.columns.push_back(standardisation.rows[j]);
    terms.weights.push_back(w);
    terms.means.push_back(standardisation.means[j]);
    terms.spreads.push_back(standardisation.spreads[j]);
    kept[j] = w;
  }
  terms.intercept = standardisation.inputBias(mean, kept);
  return terms;
}

// Training error plus the price of the weights; the constant's weights cost
// nothing whatever the price.
double objectiveOf(double error, std::size_t weights, double weightPrice) {
  return weights == 0 ? error : error + weightPrice * static_cast<double>(weights);
}

// The first of `candidates` of lowest training error plus price on the rows,
// computed from the models' own predictions.
std::size_t bestOnRows(const std::vector<const LinearTerms*>& candidates, const arma::Mat<float>& X,
                       const arma::Mat<float>& y, const arma::Row<float>& weights,
                       const std::vector<unsigned long long>& samples, unsigned long output, double weightPrice) {
  std::vector<double> errors(candidates.size(), 0.0);
  for (const unsigned long long s : samples) {
    const double w = weights(s);
    if (w == 0.0) continue;
    const double target = y(output, s);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const double d = target - candidates[c]->valueAt(X.colptr(s));
      errors[c] += w * d * d;
    }
  }
  std::size_t best = 0;
  for (std::size_t c = 1; c < candidates.size(); ++c) {
    const double objective = objectiveOf(errors[c], candidates[c]->columns.size(), weightPrice);
    if (objective < objectiveOf(errors[best], candidates[best]->columns.size(), weightPrice)) best = c;
  }
  return best;
}

}  // namespace

std::vector<LinearPathPoint> linearLeafPath(LeafDesign& design, const arma::Mat<float>& y, unsigned long output,
                                            double mean, double totalWeight, const std::vector<double>* strengths,
                                            const std::function<bool(const LinearPathPoint&)>& last) {
  const StandardTargets targets = standardTargets(design, y, output, mean);
  std::vector<LinearPathPoint> path;
  if (targets.spread == 0.0 || design.columns() == 0) {
    LinearTerms constant;
    constant.intercept = mean;
    path.push_back({0.0, std::move(constant), totalWeight * targets.squares});
    return path;
  }
  L1LeastSquaresSolver solver(design, targets.values);
  std::vector<double> standardised;
  if (strengths != nullptr) {
    for (const double strength : *strengths) standardised.push_back(strength / targets.spread);
  } else {
    standardised = oblique::geometricStrengths(solver.maxStrength(), kLeafPathPoints, kLeafSmallestRatio);
    standardised.push_back(0.0);
  }
  const double errorUnit = totalWeight * targets.squares;  // the error of a unit residual share
  for (const double strength : standardised) {
    const std::vector<double>& coefficients = solver.solve(strength);
    path.push_back({strength * targets.spread, termsOf(design.standardisation(), coefficients, targets.spread, mean),
                    errorUnit * solver.residualShare()});
    if (last && last(path.back())) break;
  }
  return path;
}

LinearLeaf fitLinearLeaf(const arma::Mat<float>& X, const arma::Mat<float>& y, const arma::Row<float>& weights,
                         const std::vector<unsigned long long>& samples, const std::vector<double>& means,
                         double weightPrice, const LinearLeaf* current) {
  const std::size_t rows =  // of positive weight
      std::count_if(samples.begin(), samples.end(), [&](unsigned long long s) { return weights(s) > 0.0; });
  WeightShares weighed = weightSharesOf(weights, samples);
  if (!(weighed.total > 0.0) || rows < 2) return {};
  const double totalWeight = weighed.total;
  LeafDesign design(X, samples, std::move(weighed.shares));

  LinearLeaf model(means.size());
  bool anyWeight = false;
  for (unsigned long o = 0; o < means.size(); ++o) {
    // The path starts at the constant, which is always admissible.
    LinearTerms best;
    double bestObjective = 0.0;
    bool started = false;
    linearLeafPath(design, y, o, means[o], totalWeight, nullptr, [&](const LinearPathPoint& point) {
      const std::size_t k = point.terms.columns.size();
      if (k >= rows) return true;
      const double objective = objectiveOf(point.error, k, weightPrice);
      if (!started || objective < bestObjective) {
        bestObjective = objective;
        best = point.terms;
        started = true;
      }
      return weightPrice * static_cast<double>(k) > bestObjective;
    });
    LinearTerms constant;
    constant.intercept = means[o];
    std::vector<const LinearTerms*> candidates{&constant};
    if (!best.columns.empty()) candidates.push_back(&best);
    if (current != nullptr && !current->at(o).columns.empty()) candidates.push_back(&current->at(o));
    const std::size_t chosen =
        candidates.size() == 1 ? 0 : bestOnRows(candidates, X, y, weights, samples, o, weightPrice);
    model[o] = *candidates[chosen];
    anyWeight = anyWeight || !model[o].columns.empty();
  }
  if (!anyWeight) return {};
  return model;
}

}  // namespace tao
