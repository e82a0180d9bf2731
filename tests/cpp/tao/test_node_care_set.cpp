#include <gtest/gtest.h>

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

}  // namespace
