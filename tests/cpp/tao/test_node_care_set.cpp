#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include "support/hand_built_trees.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/node_care_set.hpp"

namespace {

void expectSameCareSets(const tao::NodeCareSet& a, const tao::NodeCareSet& b) {
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(a.numChildren, b.numChildren);
  EXPECT_EQ(a.rewards, b.rewards);
  EXPECT_EQ(a.careWeights, b.careWeights);
  EXPECT_TRUE(arma::all(a.trainLabels == b.trainLabels));
  EXPECT_TRUE(arma::all(a.trainWeights == b.trainWeights));
  EXPECT_EQ(a.firstTrainRows, b.firstTrainRows);
  EXPECT_EQ(a.dummyChild, b.dummyChild);
}

// Care sets are built in parts when threads share a node: joined, the parts
// must give the care set of the whole list.
TEST(NodeCareSet, JoinedPartsGiveTheCareSetOfTheWholeList) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 20; ++round) {
    ClassificationLumardTree tree;
    testing_trees::makeClassificationFan(tree, {{{3, 1, 0}}, {{0, 2, 1}}, {{1, 0, 4}}}, {3});
    const arma::uword n = 400;
    arma::Mat<float> X(1, n);
    arma::Mat<unsigned long> y(1, n);
    arma::Row<float> w(n);
    for (arma::uword s = 0; s < n; ++s) {
      X(0, s) = static_cast<float>(static_cast<int>(unit(rng) * 3));
      y(0, s) = static_cast<unsigned long>(unit(rng) * 3);
      w(s) = static_cast<float>(0.1 + unit(rng));
    }
    tao::ClassificationTaoAdapter adapter(tree, X, y, w);
    std::vector<unsigned long long> all(n);
    std::iota(all.begin(), all.end(), 0ULL);
    const std::size_t cut1 = static_cast<std::size_t>(unit(rng) * n);
    const std::size_t cut2 = cut1 + static_cast<std::size_t>(unit(rng) * (n - cut1));
    std::vector<tao::NodeCareSet> parts;
    for (const auto& [begin, end] : {std::pair{std::size_t{0}, cut1}, {cut1, cut2}, {cut2, std::size_t{n}}}) {
      parts.push_back(adapter.buildCareSet({all.begin() + begin, all.begin() + end}, tree.childIndices[0]));
    }
    expectSameCareSets(tao::joinCareSets(std::move(parts)), adapter.buildCareSet(all, tree.childIndices[0]));
  }
}

// A random care set over some of n samples, each with one to three training rows.
tao::NodeCareSet randomCareSet(std::mt19937& rng, arma::uword n) {
  tao::NodeCareSet care;
  std::vector<unsigned long> labels;
  for (unsigned long long s = 0; s < n; ++s) {
    if (rng() % 3 == 0) continue;
    care.samples.push_back(s);
    care.firstTrainRows.push_back(labels.size());
    labels.resize(labels.size() + 1 + rng() % 3);
  }
  care.trainLabels = arma::Row<unsigned long>(labels);
  return care;
}

// Gathered all at once, a feature's values at the training rows are what
// gathering that feature alone gives, whatever the threads, and also when
// they do not fit the budget.
TEST(TrainingColumns, HoldWhatEachFeatureGathersAlone) {
  std::mt19937 rng(8);
  for (int round = 0; round < 20; ++round) {
    const arma::uword n = 300 + rng() % 3000;
    arma::Mat<float> X(5, n, arma::fill::randn);
    X(rng() % 5, rng() % n) = NAN;
    const tao::NodeCareSet care = randomCareSet(rng, n);
    for (const unsigned jobs : {1u, 2u}) {
      tao::WorkerPool workers(jobs);
      for (const std::size_t budget : {std::size_t{0}, std::size_t{X.n_elem * 3 * sizeof(float)}}) {
        const tao::TrainingColumns columns(care, X, budget, workers);
        for (unsigned long long f = 0; f < X.n_rows; ++f) {
          const arma::Mat<float> expected = tao::trainingValues(care, X, {f});
          const arma::Mat<float> gathered = columns.values(f);
          ASSERT_EQ(gathered.n_rows, 1u);
          ASSERT_EQ(gathered.n_cols, expected.n_cols);
          EXPECT_EQ(std::memcmp(gathered.memptr(), expected.memptr(), expected.n_elem * sizeof(float)), 0)
              << "round " << round << " feature " << f << " jobs " << jobs << " budget " << budget;
        }
      }
    }
  }
}

// Gathering some training rows alone gives their columns of the gathering
// of all rows; rows out of order or beyond the care set are refused.
TEST(TrainingValues, OfSomeTrainingRowsAreTheirColumnsOfAll) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    const arma::uword n = 50 + rng() % 500;
    const arma::Mat<float> X(4, n, arma::fill::randn);
    const tao::NodeCareSet care = randomCareSet(rng, n);
    const std::vector<unsigned long long> rows = {3, 0, 2};
    std::vector<arma::uword> some;
    for (arma::uword row = 0; row < care.trainLabels.n_elem; ++row) {
      if (rng() % 4 == 0) some.push_back(row);
    }
    const arma::uvec trainRows(some);
    const arma::Mat<float> all = tao::trainingValues(care, X, rows);
    const arma::Mat<float> gathered = tao::trainingValues(care, X, rows, trainRows);
    EXPECT_TRUE(arma::approx_equal(gathered, all.cols(trainRows), "absdiff", 0.0f));
  }
  std::mt19937 small(1);
  const arma::Mat<float> X(2, 20, arma::fill::randn);
  const tao::NodeCareSet care = randomCareSet(small, 20);
  EXPECT_THROW(tao::trainingValues(care, X, {0}, arma::uvec{2, 1}), std::invalid_argument);
  EXPECT_THROW(tao::trainingValues(care, X, {0}, arma::uvec{care.trainLabels.n_elem}), std::invalid_argument);
}

}  // namespace
