/*
 * Checks the path of hyperplane routers that obliqueCandidates builds from a sample matrix,
 * labels, weights and a list of usable rows. The path starts with few rows read and ends with its
 * least penalised router. Generated care sets go in, some altered first, and the tests compare the
 * rows, weights, bias and spreads that come out, or train the last router to measure its error.
 * Input that offers nothing to separate must give an empty path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "routers/oblique/care_sets.hpp"
#include "routers/oblique/oblique_candidates.hpp"

namespace {

using oblique_care_sets::CareSet;
using oblique_care_sets::makeCareSet;
using Rows = std::vector<unsigned long long>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ObliqueCandidates, GrowTheirSupportAlongThePathAndSeparateInInputUnits) {
  const CareSet care = makeCareSet(600, 5, 4, 0.0f);
  const auto routers = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  ASSERT_FALSE(routers.empty());
  EXPECT_EQ(routers.front()->rows(), Rows{0});
  for (std::size_t k = 1; k < routers.size(); ++k) {
    // Equal sizes are allowed: two neighbouring points may read the same rows with different
    // weights.
    EXPECT_GE(routers[k]->rows().size(), routers[k - 1]->rows().size());
  }
  EXPECT_EQ(routers.back()->rows(), (Rows{0, 1, 2, 3, 4}));

  // The labels follow a hyperplane exactly, and the rows have scales from
  // 0.01 to 100: the least penalised router must still separate nearly all
  // training rows, which it only does with its weights in input units.
  ObliqueClassificationDiscretizer& last = *routers.back();
  // Train accepts only the router's own rows in their own order, so the feature list is copied
  // from the router.
  arma::Col<unsigned long long> features(last.rows());
  last.Train(care.X, features, arma::Mat<unsigned long>(care.labels), {2}, 1, 0.0, 0, 0, care.weights);
  const auto& stats = last.leafStats;
  // The indices are bin, output and class. The sum is the weight of label 1 below the plane plus
  // that of label 0 above it, so the check also fixes the orientation: label 1 belongs above.
  const double wrong = stats[0][0][1] + stats[1][0][0];
  EXPECT_LT(wrong, 0.02 * arma::accu(care.weights));
  EXPECT_EQ(last.leafNumSamples()[ObliqueClassificationDiscretizer::kMissingBin], 0u);
}

TEST(ObliqueCandidates, AreDeterministicAndDistinct) {
  CareSet care = makeCareSet(300, 6, 5);
  care.X.row(2).fill(3.0f);  // constant: never enters
  // A single missing value in row 4 must neither break the path nor make it vary between calls.
  care.X(4, 7) = kNaN;
  const auto first = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  const auto second = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k]->rows(), second[k]->rows());
    // The comparisons are exact, with no tolerance. They would also fail on a NaN in the results,
    // because NaN is not equal to itself.
    EXPECT_EQ(first[k]->weights(), second[k]->weights());
    EXPECT_EQ(first[k]->bias(), second[k]->bias());
    EXPECT_EQ(first[k]->spreads(), second[k]->spreads());
    for (const unsigned long long row : first[k]->rows()) EXPECT_NE(row, 2u);
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      // Two points may share their rows or their weights, but not both; such a pair would be the
      // same direction offered twice.
      EXPECT_FALSE(first[k]->rows() == first[earlier]->rows() && first[k]->weights() == first[earlier]->weights());
    }
  }
}

// The path stops at its first point beyond the cap: what it gives is the
// uncapped path up to there.
TEST(ObliqueCandidates, StopBeforeTheFirstPointBeyondTheCap) {
  const CareSet care = makeCareSet(600, 6, 7);
  const auto uncapped = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  // The uncapped path must reach all six rows, otherwise the larger caps would cut nothing off and
  // the comparison would prove little.
  ASSERT_EQ(uncapped.back()->rows().size(), 6u);
  for (const std::size_t cap : {1u, 2u, 4u, 6u}) {
    ObliquePathOptions options;
    options.maxFeatures = cap;
    const auto capped = obliqueCandidates(care.X, care.labels, care.weights, care.rows, options);
    // Counts the leading points within the cap and stops at the first one beyond it, so a later
    // point that shrank back under the cap would not be counted.
    std::size_t within = 0;
    while (within < uncapped.size() && uncapped[within]->rows().size() <= cap) ++within;
    ASSERT_EQ(capped.size(), within) << "cap " << cap;
    for (std::size_t k = 0; k < capped.size(); ++k) {
      EXPECT_EQ(capped[k]->rows(), uncapped[k]->rows());
      EXPECT_EQ(capped[k]->weights(), uncapped[k]->weights());
      EXPECT_EQ(capped[k]->bias(), uncapped[k]->bias());
    }
  }
}

// Two indicator columns of one category are exact opposites once
// standardised: only one can carry the weight, and the other, which
// rounding alone would keep in, must not be read.
TEST(ObliqueCandidates, ReadNoRowThatRoundingAloneKeepsIn) {
  // Whether rounding leaves a tiny weight on the redundant row depends on the data, so several
  // seeds are tried.
  for (unsigned seed = 0; seed < 5; ++seed) {
    CareSet care = makeCareSet(500, 4, seed);
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution category(0.3);
    for (arma::uword i = 0; i < care.X.n_cols; ++i) {
      care.X(0, i) = category(rng) ? 1.0f : 0.0f;
      care.X(1, i) = 1.0f - care.X(0, i);
      // Samples in the category get label 1, which makes the category informative and gives the
      // path a reason to read one of its two columns.
      if (care.X(0, i) > 0.0f) care.labels[i] = 1;
    }
    const auto routers = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
    ASSERT_FALSE(routers.empty());
    bool readsTheCategory = false;
    for (const auto& router : routers) {
      const Rows& rows = router->rows();
      const bool first = std::count(rows.begin(), rows.end(), 0u) > 0;
      const bool second = std::count(rows.begin(), rows.end(), 1u) > 0;
      EXPECT_FALSE(first && second) << "seed " << seed;
      readsTheCategory = readsTheCategory || first || second;
    }
    // Without this check, a path that read neither column would pass the test above.
    EXPECT_TRUE(readsTheCategory);
  }
}

TEST(ObliqueCandidates, NoneWithoutTwoLabelsOrAVaryingRow) {
  const CareSet care = makeCareSet(50, 3, 6);
  const arma::Row<unsigned long> oneLabel(50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(care.X, oneLabel, care.weights, care.rows).empty());
  // Both labels still occur here, but label 0 has no weight left, which must count the same as
  // having one label.
  arma::Row<float> weightOnOneLabel = care.weights;
  weightOnOneLabel.elem(arma::find(care.labels == 0)).zeros();
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, weightOnOneLabel, care.rows).empty());
  const arma::Mat<float> constant(3, 50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(constant, care.labels, care.weights, care.rows).empty());
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, care.weights, {}).empty());
}

}  // namespace
