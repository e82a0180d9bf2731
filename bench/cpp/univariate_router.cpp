// Times the training and routing of a Gini univariate router on one million
// samples of two classes, with a leaf budget of two and with deep depth-first growth.
#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <random>
#include <vector>

#include "routers/univariate/missing_values.hpp"
#include "routers/univariate/univariate_classification_discretizer.hpp"
#include "timing.hpp"

namespace {

constexpr unsigned long kSamples = 1000000;

struct Data {
  arma::Mat<float> X = arma::Mat<float>(1, kSamples);
  arma::Mat<unsigned long> y = arma::Mat<unsigned long>(1, kSamples);
  arma::Row<float> weights = arma::Row<float>(kSamples);
};

// A noisy step: class 1 is likelier for larger values; 1% missing values.
Data makeData() {
  Data data;
  std::mt19937_64 rng(12345);
  std::normal_distribution<float> value(0.0f, 1.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (unsigned long i = 0; i < kSamples; ++i) {
    // v is kept apart from the stored feature because the label is drawn from it even when the
    // feature becomes NaN.
    const float v = value(rng);
    data.X(0, i) = unit(rng) < 0.01f ? std::numeric_limits<float>::quiet_NaN() : v;
    // Class 1 has probability 0.8 above 0.3 and 0.3 otherwise. The classes overlap on both sides,
    // so no threshold separates them.
    data.y(0, i) = unit(rng) < (v > 0.3f ? 0.8f : 0.3f) ? 1 : 0;
    // Weights lie between 0.5 and 1.5, so no sample drops out through a zero weight.
    data.weights(i) = 0.5f + unit(rng);
  }
  return data;
}

void timeTraining(const char* name, const Data& data, const arma::Row<float>& weights, unsigned long maxDepth,
                  unsigned long maxLeaves, int repeats = 3) {
  arma::Col<unsigned long long> features = {0};
  const std::vector<unsigned long> classes = {2};
  // One router is trained again on each repeat; transform and numLeaves then use the state left by
  // the last training, so the training must come first.
  UnivariateClassificationDiscretizer<GiniSplitter> router;
  const double train = bestOf(repeats, [&] {
    router.Train(data.X, features, data.y, classes, 1, 0.0, maxDepth, maxLeaves, weights);
  });
  arma::Row<unsigned long> bins;
  const double transform = bestOf(repeats, [&] { router.transform(data.X, bins); });
  std::printf("%-40s train %8.1f ms   transform %6.1f ms   leaves %lu\n", name, train * 1e3, transform * 1e3,
              router.numLeaves());
}

}  // namespace

int main() {
  const Data data = makeData();
  // The row is copied out inside the timed function, so the printed time covers that copy as well
  // as the sort.
  const double sort = bestOf(3, [&] {
    const arma::Row<float> values = data.X.row(0);
    missing_values::sort_index_finite_first(values);
  });
  std::printf("%-40s       %8.1f ms\n", "sort_index_finite_first", sort * 1e3);
  // This row has no elements: the unweighted runs pass it where the weighted ones pass one weight
  // per sample.
  const arma::Row<float> unitWeights;
  timeTraining("maxLeaves 2", data, unitWeights, 0, 2);
  timeTraining("maxLeaves 2, weighted", data, data.weights, 0, 2);
  timeTraining("maxLeaves 0, maxDepth 8", data, unitWeights, 8, 0);
  timeTraining("maxLeaves 0, maxDepth 8, weighted", data, data.weights, 8, 0);
  // Both growth limits are zero here, and the last argument asks for a single run, so this time is
  // not the best of three as in the rows above.
  timeTraining("maxLeaves 0, maxDepth 0 (noisy labels)", data, unitWeights, 0, 0, 1);
  return 0;
}
