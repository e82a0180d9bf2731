#include "routers/oblique/standardisation.hpp"

namespace oblique {

std::vector<double> Standardisation::inputWeights(const std::vector<double>& coefficients) const {
  std::vector<double> weights(coefficients.size());
  for (std::size_t j = 0; j < coefficients.size(); ++j) weights[j] = coefficients[j] / spreads[j];
  return weights;
}

double Standardisation::inputBias(double intercept, const std::vector<double>& inputWeights) const {
  double bias = intercept;
  for (std::size_t j = 0; j < inputWeights.size(); ++j) bias -= inputWeights[j] * means[j];
  return bias;
}

}  // namespace oblique
