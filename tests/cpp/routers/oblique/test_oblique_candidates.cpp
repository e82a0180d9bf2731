#include <gtest/gtest.h>

#include <limits>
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
    EXPECT_GE(routers[k]->rows().size(), routers[k - 1]->rows().size());
  }
  EXPECT_EQ(routers.back()->rows(), (Rows{0, 1, 2, 3, 4}));

  // The labels follow a hyperplane exactly, and the rows have scales from
  // 0.01 to 100: the least penalised router must still separate nearly all
  // training rows, which it only does with its weights in input units.
  ObliqueClassificationDiscretizer& last = *routers.back();
  arma::Col<unsigned long long> features(last.rows());
  last.Train(care.X, features, arma::Mat<unsigned long>(care.labels), {2}, 1, 0.0, 0, 0, care.weights);
  const auto& stats = last.leafStats;
  const double wrong = stats[0][0][1] + stats[1][0][0];
  EXPECT_LT(wrong, 0.02 * arma::accu(care.weights));
  EXPECT_EQ(last.leafNumSamples()[ObliqueClassificationDiscretizer::kMissingBin], 0u);
}

TEST(ObliqueCandidates, AreDeterministicAndDistinct) {
  CareSet care = makeCareSet(300, 6, 5);
  care.X.row(2).fill(3.0f);  // constant: never enters
  care.X(4, 7) = kNaN;
  const auto first = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  const auto second = obliqueCandidates(care.X, care.labels, care.weights, care.rows);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k]->rows(), second[k]->rows());
    EXPECT_EQ(first[k]->weights(), second[k]->weights());
    EXPECT_EQ(first[k]->bias(), second[k]->bias());
    EXPECT_EQ(first[k]->spreads(), second[k]->spreads());
    for (const unsigned long long row : first[k]->rows()) EXPECT_NE(row, 2u);
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      EXPECT_FALSE(first[k]->rows() == first[earlier]->rows() && first[k]->weights() == first[earlier]->weights());
    }
  }
}

TEST(ObliqueCandidates, NoneWithoutTwoLabelsOrAVaryingRow) {
  const CareSet care = makeCareSet(50, 3, 6);
  const arma::Row<unsigned long> oneLabel(50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(care.X, oneLabel, care.weights, care.rows).empty());
  arma::Row<float> weightOnOneLabel = care.weights;
  weightOnOneLabel.elem(arma::find(care.labels == 0)).zeros();
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, weightOnOneLabel, care.rows).empty());
  const arma::Mat<float> constant(3, 50, arma::fill::ones);
  EXPECT_TRUE(obliqueCandidates(constant, care.labels, care.weights, care.rows).empty());
  EXPECT_TRUE(obliqueCandidates(care.X, care.labels, care.weights, {}).empty());
}

}  // namespace
