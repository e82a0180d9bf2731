// Times pair router training on care-set-sized problems: a numeric axis and a
// categorical axis, four children as classes, some missing values.
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>

#include "routers/pair/pair_classification_discretizer.hpp"

namespace {

// The growth limits that time passes straight to Train. In main's table a zero maxDepth goes with
// the unlimited row and a nonzero maxLeaves with the best-first one.
struct Setting {
  const char* name;
  unsigned long minSamplesLeaf;
  double minImpurityDecrease;
  unsigned long maxDepth;
  unsigned long maxLeaves;
};

void time(const Setting& s, arma::uword samples) {
  // Seeding with the sample count gives every setting the same data at a given size, so their
  // times can be compared.
  std::mt19937_64 rng(samples);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  arma::Mat<float> X(5, samples);
  arma::Mat<unsigned long> y(1, samples);
  for (arma::uword r = 0; r < samples; ++r) {
    const float x = uniform(rng);
    // The label below uses x itself, so a sample whose value is replaced by NaN still carries the
    // class its hidden value implies.
    X(0, r) = uniform(rng) < 0.02f ? std::numeric_limits<float>::quiet_NaN() : x;
    // The category is also the row it sets: rows 1 to 4 hold a one-hot code, with row 0 left to
    // the numeric axis.
    const arma::uword category = 1 + rng() % 4;
    for (arma::uword c = 1; c < 5; ++c) X(c, r) = c == category ? 1.0f : 0.0f;
    // Three conditions add up to a class from 0 to 3, hence the {4} given to Train. With x = 0.7,
    // category 2 and a noise draw of 0.05 the class is 3.
    y(0, r) = (x > 0.5f) + (category == 2) + (uniform(rng) < 0.1f);
  }
  const FeatureInfo numeric{DiscretizerInputKind::Numeric, {0}};
  const FeatureInfo categorical{DiscretizerInputKind::Categorical, {1, 2, 3, 4}};
  arma::Col<unsigned long long> features(5, arma::fill::zeros);
  const int repeats = 5;
  const auto start = std::chrono::steady_clock::now();
  unsigned long leaves = 0;
  for (int i = 0; i < repeats; ++i) {
    // A new router per repeat means no run starts from a trained one; its construction is part of
    // the time.
    PairClassificationDiscretizer router(LearningCriterion::Gini, numeric, categorical);
    router.Train(X, features, y, {4}, s.minSamplesLeaf, s.minImpurityDecrease, s.maxDepth, s.maxLeaves, {});
    leaves = router.numLeaves();
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%-28s n=%-7llu leaves=%-6lu %9.2f ms per training\n", s.name,
              static_cast<unsigned long long>(samples), leaves, elapsed.count() / repeats);
}

}  // namespace

int main() {
  const Setting settings[] = {{"depth-first, depth 4", 1, 0.0, 4, 0},
                              {"depth-first, unlimited", 1, 0.0, 0, 0},
                              {"best-first, 16 leaves", 1, 0.0, 0, 16},
                              {"depth-first, leaf min 20", 20, 0.0, 0, 0}};
  for (const Setting& s : settings) {
    for (const arma::uword samples : {1000ull, 10000ull, 100000ull}) time(s, samples);
  }
}
