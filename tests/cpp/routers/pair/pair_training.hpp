/*
 * Provides the shared tools for testing the pair router: builders for its two input axes, a
 * training call with default limits, and comparisons. A test describes the axes, constructs a
 * router from them, trains it through the helper, and then inspects its public nodes and outputs.
 * The comparisons report through GoogleTest instead of returning a result.
 */
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "routers/pair/pair_classification_discretizer.hpp"

namespace pair_training {

// The fields are in the order Train takes them, and tests fill them by position: {1, 0.0, 0, 2}
// allows two leaves. A zero for depth or leaves means no limit.
struct GrowthLimits {
  unsigned long minSamplesLeaf = 1;
  double minImpurityDecrease = 0.0;
  unsigned long maxDepth = 0;
  unsigned long maxLeaves = 0;
};

// The inner braces make a list holding this one row, not a vector of that length.
inline FeatureInfo numeric(unsigned long long row) { return {DiscretizerInputKind::Numeric, {row}}; }

inline FeatureInfo categorical(std::initializer_list<unsigned long long> rows) {
  return {DiscretizerInputKind::Categorical, arma::Col<unsigned long long>(std::vector<unsigned long long>(rows))};
}

inline void train(PairClassificationDiscretizer& router, const arma::Mat<float>& X, const arma::Mat<unsigned long>& y,
                  const std::vector<unsigned long>& nClassesPerOutput, const GrowthLimits& limits = {},
                  const arma::Row<float>& weights = {}) {
  // Only the length of this list matters to these tests, so zeros do; the rows to read come from
  // the router's routingFeatures.
  arma::Col<unsigned long long> features(router.routingFeatures.n_elem, arma::fill::zeros);
  router.Train(X, features, y, nClassesPerOutput, limits.minSamplesLeaf, limits.minImpurityDecrease, limits.maxDepth,
               limits.maxLeaves, weights);
}

// Routing values of column `column` of X, in the router's routing order.
inline std::vector<float> routingValues(const PairClassificationDiscretizer& router, const arma::Mat<float>& X,
                                        arma::uword column) {
  std::vector<float> values;
  for (const unsigned long long row : router.routingFeatures) values.push_back(X(row, column));
  return values;
}

// Same tree, same bins and same per-bin outputs, to the last bit.
inline void expectSameTraining(const PairClassificationDiscretizer& a, const PairClassificationDiscretizer& b) {
  // A different node count ends this function, since the loop would index past the shorter tree,
  // but the calling test goes on.
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    const PairClassificationDiscretizer::Node& p = a.nodes[i];
    const PairClassificationDiscretizer::Node& q = b.nodes[i];
    EXPECT_EQ(p.isLeaf, q.isLeaf) << "node " << i;
    // A leaf is compared by its bin alone and a split by its test and children, as the remaining
    // fields have no meaning for that kind of node.
    if (p.isLeaf) {
      EXPECT_EQ(p.bin, q.bin) << "node " << i;
    } else {
      EXPECT_EQ(p.feature, q.feature) << "node " << i;
      EXPECT_EQ(p.axis, q.axis) << "node " << i;
      EXPECT_EQ(p.kind, q.kind) << "node " << i;
      EXPECT_EQ(p.threshold, q.threshold) << "node " << i;
      EXPECT_EQ(p.left, q.left) << "node " << i;
      EXPECT_EQ(p.right, q.right) << "node " << i;
      EXPECT_EQ(p.missing, q.missing) << "node " << i;
    }
  }
  EXPECT_EQ(a.numLeaves(), b.numLeaves());
  EXPECT_EQ(a.inSampleDiscretizations(), b.inSampleDiscretizations());
  EXPECT_EQ(a.leafNumSamples(), b.leafNumSamples());
  EXPECT_EQ(a.leafNodeWeights(), b.leafNodeWeights());
  EXPECT_EQ(a.leafStats, b.leafStats);
}

// The exception type must be named by the caller. An exception of an unrelated type is not caught
// here and fails the test through GoogleTest.
template <typename Exception, typename Call>
void expectThrows(Call call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace pair_training
