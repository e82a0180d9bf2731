#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <armadillo>

namespace oblique_care_sets {

// A care set of `samples` training rows over `features` rows of X, labelled
// by a hyperplane whose weights fall off with the row (row f weighs
// 2^-f, so a path lets the rows in one by one) plus label noise, with
// uneven weights. Rows get very different scales.
struct CareSet {
  arma::Mat<float> X;
  arma::Row<unsigned long> labels;
  arma::Row<float> weights;
  std::vector<unsigned long long> rows;
};

inline CareSet makeCareSet(arma::uword samples, arma::uword features, unsigned seed, float noise = 0.3f) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.5f, 2.0f);
  CareSet care{arma::Mat<float>(features, samples), arma::Row<unsigned long>(samples), arma::Row<float>(samples), {}};
  for (arma::uword i = 0; i < samples; ++i) {
    float margin = 0.0f;
    for (arma::uword f = 0; f < features; ++f) {
      const float z = normal(rng);
      margin += std::ldexp(z, -static_cast<int>(f));
      care.X(f, i) = z * std::pow(10.0f, static_cast<float>(f % 3) * 2.0f - 2.0f) + 5.0f;
    }
    care.labels[i] = margin + noise * normal(rng) > 0.0f ? 1 : 0;
    care.weights[i] = uniform(rng);
  }
  for (arma::uword f = 0; f < features; ++f) care.rows.push_back(f);
  return care;
}

}  // namespace oblique_care_sets
