// Times the oblique candidates of one care set: standardisation and one full
// L1 logistic path (the default 20 strengths), on care sets of 20 features
// whose labels follow a sparse hyperplane, with label noise or without
// (separable), and a few missing values, as a node of a refined tree sees
// them; then the training of the routers the path gave.
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "routers/oblique/oblique_candidates.hpp"
#include "timing.hpp"

namespace {

void time(arma::uword samples, arma::uword features, float noise) {
  std::mt19937_64 rng(samples);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  arma::Mat<float> X(features, samples);
  arma::Row<unsigned long> labels(samples);
  arma::Row<float> weights(samples);
  for (arma::uword i = 0; i < samples; ++i) {
    for (arma::uword f = 0; f < features; ++f) X(f, i) = normal(rng);
    const float margin = X(0, i) - 0.5f * X(1, i) + 0.25f * X(2, i) + 0.1f * X(3, i);
    labels[i] = (margin + noise * normal(rng) > 0.0f) ? 1 : 0;
    weights[i] = 0.5f + uniform(rng);
    if (uniform(rng) < 0.01f) X(4, i) = std::numeric_limits<float>::quiet_NaN();
  }
  std::vector<unsigned long long> rows(features);
  for (arma::uword f = 0; f < features; ++f) rows[f] = f;
  std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> routers;
  const double path = bestOf(3, [&] { routers = obliqueCandidates(X, labels, weights, rows); });
  // What scoring them adds: each router bins the care set once.
  const arma::Mat<unsigned long> y(labels);
  const double training = bestOf(3, [&] {
    for (const auto& router : routers) {
      arma::Col<unsigned long long> features(router->rows());
      router->Train(X, features, y, {2}, 1, 0.0, 0, 0, weights);
    }
  });
  std::printf("label noise %.1f  n=%-8llu p=%-3llu routers=%-3zu %8.1f ms per path, %7.1f ms to train its routers\n",
              noise, static_cast<unsigned long long>(samples), static_cast<unsigned long long>(features),
              routers.size(), path * 1e3, training * 1e3);
}

}  // namespace

int main() {
  for (const float noise : {0.3f, 0.0f}) {
    for (const arma::uword samples : {1000ull, 10000ull, 100000ull}) time(samples, 20, noise);
  }
}
