// Times the training and routing of the absolute-error and squared-error
// univariate routers on one million samples of one noisy float target, with a
// leaf budget of two and with depth-first growth to depth 8. The absolute-error
// router scores every boundary through wavelet trees, O(log σ) per boundary,
// so it is also timed on the same targets rounded to 16 distinct values.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "routers/regression/univariate_regression_discretizer.hpp"
#include "timing.hpp"

namespace {

constexpr unsigned long kSamples = 1000000;

struct Data {
  arma::Mat<float> X = arma::Mat<float>(1, kSamples);
  arma::Mat<float> y = arma::Mat<float>(1, kSamples);
  arma::Row<float> weights = arma::Row<float>(kSamples);
};

// A noisy smooth response with heavy-tailed noise; nearly every target is
// distinct (σ close to n); 1% missing values.
Data makeData() {
  Data data;
  std::mt19937_64 rng(12345);
  std::normal_distribution<float> value(0.0f, 1.0f);
  std::cauchy_distribution<float> noise(0.0f, 0.3f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (unsigned long i = 0; i < kSamples; ++i) {
    const float v = value(rng);
    data.X(0, i) = unit(rng) < 0.01f ? std::numeric_limits<float>::quiet_NaN() : v;
    data.y(0, i) = std::sin(2.0f * v) + std::clamp(noise(rng), -50.0f, 50.0f);
    data.weights(i) = 0.5f + unit(rng);
  }
  return data;
}

// The targets rounded to 16 distinct values.
Data withFewTargets(Data data) {
  data.y = arma::clamp(arma::round(data.y * 2.0f), -8.0f, 7.0f);
  return data;
}

template <typename SplitterT>
void timeTraining(const char* name, const Data& data, const arma::Row<float>& weights, unsigned long maxDepth,
                  unsigned long maxLeaves, int repeats) {
  arma::Col<unsigned long long> features = {0};
  UnivariateRegressionDiscretizer<SplitterT> router;
  const double train =
      bestOf(repeats, [&] { router.Train(data.X, features, data.y, 1, 0.0, maxDepth, maxLeaves, weights); });
  arma::Row<unsigned long> bins;
  const double transform = bestOf(repeats, [&] { router.transform(data.X, bins); });
  std::printf("%-52s train %8.1f ms   transform %6.1f ms   leaves %lu\n", name, train * 1e3, transform * 1e3,
              router.numLeaves());
}

}  // namespace

int main() {
  const Data data = makeData();
  const arma::Row<float> unitWeights;
  timeTraining<AbsoluteErrorSplitter>("absolute error, maxLeaves 2", data, unitWeights, 0, 2, 3);
  timeTraining<AbsoluteErrorSplitter>("absolute error, maxLeaves 2, weighted", data, data.weights, 0, 2, 3);
  timeTraining<AbsoluteErrorSplitter>("absolute error, maxLeaves 0, maxDepth 8", data, unitWeights, 8, 0, 1);
  timeTraining<AbsoluteErrorSplitter>("absolute error, maxLeaves 0, maxDepth 8, weighted", data, data.weights, 8, 0,
                                      1);
  const Data few = withFewTargets(data);
  timeTraining<AbsoluteErrorSplitter>("absolute error, 16 targets, maxLeaves 2", few, unitWeights, 0, 2, 3);
  timeTraining<AbsoluteErrorSplitter>("absolute error, 16 targets, maxLeaves 0, maxDepth 8", few, unitWeights, 8,
                                      0, 1);
  timeTraining<SquaredErrorSplitter>("squared error, maxLeaves 2", data, unitWeights, 0, 2, 3);
  timeTraining<SquaredErrorSplitter>("squared error, maxLeaves 2, weighted", data, data.weights, 0, 2, 3);
  timeTraining<SquaredErrorSplitter>("squared error, maxLeaves 0, maxDepth 8", data, unitWeights, 8, 0, 3);
  timeTraining<SquaredErrorSplitter>("squared error, maxLeaves 0, maxDepth 8, weighted", data, data.weights, 8, 0,
                                     3);
  return 0;
}
