/*
 * Checks the drawing of a weighted subsample from rows with two labels. A draw returns row indices
 * in ascending order with new weights, and these must add up, label by label, to the normalised
 * weights of the full data. The tests cover that balance, the minimum share of a rare label, the
 * preference for heavy rows, independence from the order of the rows, and the case where no
 * drawing is needed. The draw takes no seed and must give the same result on each call.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <vector>

#include "routers/oblique/logistic_problem.hpp"
#include "routers/oblique/row_sample.hpp"

namespace {

using oblique::RowSample;
using oblique::stratifiedRowSample;

struct Problem {
  arma::Row<unsigned long> labels;
  arma::Row<float> weights;
};

// `rows` rows, label 1 with probability `ones`, weights uniform in [0.5, 2]
// with every tenth row weighing nothing.
Problem randomProblem(arma::uword rows, double ones, unsigned seed) {
  // A fixed seed keeps the problem the same from run to run, so the tolerances below are not left
  // to chance.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Problem problem{arma::Row<unsigned long>(rows), arma::Row<float>(rows)};
  for (arma::uword i = 0; i < rows; ++i) {
    problem.labels[i] = uniform(rng) < ones ? 1 : 0;
    problem.weights[i] = i % 10 == 3 ? 0.0f : static_cast<float>(0.5 + 1.5 * uniform(rng));
  }
  return problem;
}

// Adds up the weights by label. The label serves as an index into two sums, so it must be 0 or 1.
std::array<double, 2> labelWeights(const arma::Row<unsigned long>& labels, const std::vector<double>& weights) {
  std::array<double, 2> sums{};
  for (arma::uword i = 0; i < labels.n_elem; ++i) sums[labels[i]] += weights[i];
  return sums;
}

std::array<arma::uword, 2> labelCounts(const Problem& problem, const RowSample& sample) {
  std::array<arma::uword, 2> counts{};
  for (const arma::uword row : sample.rows) ++counts[problem.labels[row]];
  return counts;
}

TEST(StratifiedRowSample, DrawsDistinctRowsThatKeepEachLabelsWeight) {
  for (const double ones : {0.5, 0.2}) {
    for (unsigned seed = 0; seed < 4; ++seed) {
      const Problem problem = randomProblem(5000, ones, seed);
      // 4,500 of the 5,000 rows weigh something, so 600 is a real draw and not a copy of the
      // input.
      const RowSample sample = stratifiedRowSample(problem.labels, problem.weights, 600);
      ASSERT_EQ(sample.rows.n_elem, 600u);
      ASSERT_EQ(sample.weights.n_elem, 600u);
      for (arma::uword k = 0; k < sample.rows.n_elem; ++k) {
        EXPECT_GT(problem.weights[sample.rows[k]], 0.0f);
        EXPECT_GT(sample.weights[k], 0.0f);
        // Strictly ascending order also proves that no row was drawn twice.
        if (k > 0) EXPECT_LT(sample.rows[k - 1], sample.rows[k]);
      }
      // The reference is the normalised weights, not the raw ones, because the sample's weights
      // are on that scale.
      const auto full = labelWeights(problem.labels, oblique::normalisedWeights(problem.weights, 5000));
      const arma::Row<unsigned long> drawnLabels = problem.labels.cols(sample.rows);
      const auto drawn = labelWeights(drawnLabels, arma::conv_to<std::vector<double>>::from(sample.weights));
      // The tolerance is relative and leaves room for the rounding of single precision sample
      // weights.
      for (int s = 0; s < 2; ++s) EXPECT_NEAR(drawn[s], full[s], 1e-6 * full[s]) << "label " << s;

      const RowSample again = stratifiedRowSample(problem.labels, problem.weights, 600);
      EXPECT_TRUE(arma::all(again.rows == sample.rows));
      EXPECT_TRUE(arma::all(again.weights == sample.weights));
    }
  }
}

// Label 1 weighs 1% of the rows: in proportion it would get 10 of 1,000
// rows; it gets a tenth of the sample, or all its rows when it has fewer.
TEST(StratifiedRowSample, ARareLabelGetsATenthOfTheSample) {
  Problem problem{arma::Row<unsigned long>(20000, arma::fill::zeros), arma::Row<float>(20000, arma::fill::ones)};
  // Every hundredth row gives 200 rows of label 1. A sample of 1,000 takes 100 of them; for 4,000
  // a tenth would be 400, so all 200 are taken and label 0 fills the other 3,800 places.
  for (arma::uword i = 0; i < 20000; i += 100) problem.labels[i] = 1;
  EXPECT_EQ(labelCounts(problem, stratifiedRowSample(problem.labels, problem.weights, 1000))[1], 100u);
  EXPECT_EQ(labelCounts(problem, stratifiedRowSample(problem.labels, problem.weights, 4000))[1], 200u);  // all of them
  EXPECT_EQ(labelCounts(problem, stratifiedRowSample(problem.labels, problem.weights, 4000))[0], 3800u);
}

// Rows weighing three times as much are drawn three times as often, and a
// row weighing more than a draw's share is taken with its own weight.
TEST(StratifiedRowSample, DrawsInProportionToWeightAndKeepsHeavyRows) {
  Problem problem{arma::Row<unsigned long>(8000), arma::Row<float>(8000)};
  for (arma::uword i = 0; i < 8000; ++i) {
    // The labels alternate by one row and the weights by two, so each label has as many light rows
    // as heavy ones and the label shares do not blur the effect of weight.
    problem.labels[i] = i % 2;
    problem.weights[i] = i % 4 < 2 ? 1.0f : 3.0f;
  }
  // The total weight is now 16,999, or about 21 for each of 801 draws. Row 17 is far above that,
  // so it has to be in the sample.
  problem.weights[17] = 1000.0f;
  const RowSample sample = stratifiedRowSample(problem.labels, problem.weights, 801);
  const std::vector<double> normalised = oblique::normalisedWeights(problem.weights, 8000);
  arma::uword heavier = 0;
  bool keptTheHeavyRow = false;
  for (arma::uword k = 0; k < sample.rows.n_elem; ++k) {
    const arma::uword row = sample.rows[k];
    if (row == 17) {
      keptTheHeavyRow = true;
      EXPECT_FLOAT_EQ(sample.weights[k], static_cast<float>(normalised[17]));
    } else {
      // Row 17 is left out of this count. Among the other 800 rows, the heavy ones should make up
      // 3 / (1 + 3) = 0.75.
      heavier += problem.weights[row] == 3.0f;
    }
  }
  EXPECT_TRUE(keptTheHeavyRow);
  EXPECT_NEAR(static_cast<double>(heavier) / 800.0, 0.75, 0.05);
}

// Rows listed with a period equal to the draws' spacing: draws taken in the
// rows' own order would all land on the same phase.
TEST(StratifiedRowSample, NoRowOrderLinesUpWithTheDraws) {
  const Problem problem{arma::Row<unsigned long>(10000, arma::fill::zeros), arma::Row<float>(10000, arma::fill::ones)};
  arma::Row<unsigned long> labels = problem.labels;
  // Each label has 5,000 rows in one block and gets 500 draws, which puts the draws 10 rows apart,
  // the same as the period counted below.
  labels.head(5000).fill(1);
  const RowSample sample = stratifiedRowSample(labels, problem.weights, 1000);
  std::array<int, 10> phases{};
  for (const arma::uword row : sample.rows) ++phases[row % 10];
  // An even spread puts about 100 of the 1,000 rows in each phase, while draws in row order would
  // leave most phases empty.
  for (const int count : phases) EXPECT_NEAR(count, 100, 40);
}

TEST(StratifiedRowSample, EveryRowWithWeightWhenTheyFit) {
  const Problem problem = randomProblem(300, 0.5, 9);
  const RowSample sample = stratifiedRowSample(problem.labels, problem.weights, 280);  // 270 rows weigh something
  const std::vector<double> normalised = oblique::normalisedWeights(problem.weights, 300);
  ASSERT_EQ(sample.rows.n_elem, 270u);
  for (arma::uword k = 0; k < sample.rows.n_elem; ++k) {
    EXPECT_NE(sample.rows[k] % 10, 3u);
    // Nothing was drawn, so nothing is rescaled: the weights are the normalised ones, only
    // converted to single precision.
    EXPECT_EQ(sample.weights[k], static_cast<float>(normalised[sample.rows[k]]));
  }
}

TEST(StratifiedRowSample, RefusesWhatItCannotDraw) {
  const Problem problem = randomProblem(50, 0.5, 1);
  // A single row could not hold both labels.
  EXPECT_THROW(stratifiedRowSample(problem.labels, problem.weights, 1), std::invalid_argument);
  EXPECT_THROW(stratifiedRowSample(problem.labels, problem.weights.head(49), 10), std::invalid_argument);
  arma::Row<unsigned long> threeLabels = problem.labels;
  // Only labels 0 and 1 are accepted, so one row with label 2 is enough to refuse the whole input.
  threeLabels[4] = 2;
  EXPECT_THROW(stratifiedRowSample(threeLabels, problem.weights, 10), std::invalid_argument);
}

}  // namespace
