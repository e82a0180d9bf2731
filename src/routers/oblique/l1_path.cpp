#include "routers/oblique/l1_path.hpp"

#include <cmath>

namespace oblique {

std::vector<double> geometricStrengths(double largest, unsigned count, double smallestRatio) {
  std::vector<double> strengths;
  for (unsigned k = 0; k < count; ++k) {
    const double exponent = count == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(count - 1);
    strengths.push_back(largest * std::pow(smallestRatio, exponent));
  }
  return strengths;
}

}  // namespace oblique
