#pragma once

#include <algorithm>
#include <cmath>

#include "tao/tao_adapter.hpp"

namespace tao {

// How many samples ahead a loop over scattered samples fetches their column of X.
inline constexpr std::size_t kPrefetchDistance = 16;

// What every adapter over a LumardTree shares: the tree view, the data,
// routing a sample down to a leaf and the layout of a care set. Holds
// references only; the tree, X and the weights must outlive it.
class LumardTaoAdapter : public TaoAdapter {
 public:
  LumardTaoAdapter(LumardTree& tree, const arma::Mat<float>& X, const arma::Row<float>& sampleWeights)
      : tree_(tree), X_(X), sampleWeights_(sampleWeights) {}

  std::vector<ShapeFunctionNode>& nodes() override { return tree_.nodes; }
  std::vector<std::vector<unsigned long>>& childIndices() override { return tree_.childIndices; }
  unsigned long rootIndex() const override { return tree_.rootIndex; }
  const arma::Mat<float>& X() const override { return X_; }
  unsigned long numFeatures() const override { return X_.n_rows; }
  const arma::Row<float>& sampleWeights() const override { return sampleWeights_; }
  LearningCriterion criterion() const override { return tree_.criterion(); }
  const InnerParams& innerParams() const override { return tree_.innerParams; }
  NodeCareSet buildCareSet(const std::vector<unsigned long long>& nodeSamples,
                           const std::vector<unsigned long>& children) const override {
    return careSetOf(nodeSamples, children, nullptr);
  }
  NodeCareSet buildCareSet(const std::vector<unsigned long long>& nodeSamples, const std::vector<unsigned long>& children,
                           const std::vector<CurrentPath>& paths) const override {
    return careSetOf(nodeSamples, children, &paths);
  }

  // Index of the first largest entry; 0 for an empty vector. NaN entries
  // never become the best, and a NaN first entry is never replaced.
  static unsigned long argMax(const std::vector<double>& values);

  // The leaf that `sample` reaches when routing starts at `start`.
  unsigned long walkToLeaf(unsigned long start, unsigned long long sample) const;
  // The same, with `buffer` as scratch space for the routing values.
  unsigned long walkToLeaf(unsigned long start, unsigned long long sample, std::vector<float>& buffer) const;

 protected:
  // The care set of the tree's kind, walking each sample down its own child
  // unless `paths` says where it goes.
  virtual NodeCareSet careSetOf(const std::vector<unsigned long long>& nodeSamples,
                                const std::vector<unsigned long>& children,
                                const std::vector<CurrentPath>* paths) const = 0;

  // The bin the node's router gives each of `samples`, in list order. Only
  // the node's own samples are binned, not all of X.
  std::vector<unsigned long> binsOf(const ShapeFunctionNode& node, const std::vector<unsigned long long>& samples) const;

  // The care set of a node whose children are `children`. `rewards(leaves,
  // sample, out)` fills out[k] with the reward of the leaf reached through
  // child k; `isGood(reward, k, max, min, eps)` says whether child k becomes a
  // training row of a care sample. With `paths`, a sample's leaf through its
  // own child is taken from there rather than walked to.
  template <typename Rewards, typename IsGood>
  NodeCareSet collectCareSet(const std::vector<unsigned long long>& nodeSamples,
                             const std::vector<unsigned long>& children, const std::vector<CurrentPath>* paths,
                             Rewards&& rewards, IsGood&& isGood) const;

 private:
  NodeCareSet layOutTrainingRows(NodeCareSet careSet, const std::vector<unsigned>& goodChildren) const;

  LumardTree& tree_;
  const arma::Mat<float>& X_;
  const arma::Row<float>& sampleWeights_;
};

template <typename Rewards, typename IsGood>
NodeCareSet LumardTaoAdapter::collectCareSet(const std::vector<unsigned long long>& nodeSamples,
                                             const std::vector<unsigned long>& children,
                                             const std::vector<CurrentPath>* paths, Rewards&& rewards,
                                             IsGood&& isGood) const {
  const std::size_t K = children.size();
  std::vector<unsigned long> leaves(K, 0);
  std::vector<double> reward(K, 0.0);
  // The good children of every care sample in turn; the care set's
  // firstTrainRows tells where each sample's run begins.
  std::vector<unsigned> goodChildren;
  std::vector<float> buffer;
  NodeCareSet careSet;
  careSet.numChildren = K;
  // Room for every sample being a care sample with one row, as with float
  // targets: the lists then never move while they grow, and room that stays
  // unused is never touched.
  careSet.samples.reserve(nodeSamples.size());
  careSet.rewards.reserve(nodeSamples.size() * K);
  careSet.careWeights.reserve(nodeSamples.size());
  careSet.firstTrainRows.reserve(nodeSamples.size());
  goodChildren.reserve(nodeSamples.size());
  for (std::size_t t = 0; t < nodeSamples.size(); ++t) {
    const unsigned long long s = nodeSamples[t];
    // The samples of a deep node lie scattered over X: fetch a later one's column early.
    if (t + kPrefetchDistance < nodeSamples.size() && nodeSamples[t + kPrefetchDistance] < X_.n_cols) {
      __builtin_prefetch(X_.colptr(nodeSamples[t + kPrefetchDistance]));
    }
    for (std::size_t k = 0; k < K; ++k) {
      leaves[k] = paths && (*paths)[t].child == k ? (*paths)[t].leaf : walkToLeaf(children[k], s, buffer);
    }
    rewards(leaves, s, reward);
    const auto [mn, mx] = std::minmax_element(reward.begin(), reward.end());
    const double eps = (std::abs(*mx) + 1.0) * 1e-9;
    if (*mx - *mn <= eps) continue;  // every child serves the sample equally well
    careSet.firstTrainRows.push_back(goodChildren.size());
    for (std::size_t k = 0; k < K; ++k) {
      if (isGood(reward, k, *mx, *mn, eps)) goodChildren.push_back(static_cast<unsigned>(k));
    }
    careSet.samples.push_back(s);
    careSet.rewards.insert(careSet.rewards.end(), reward.begin(), reward.end());
    careSet.careWeights.push_back(sampleWeights_(s));
  }
  return layOutTrainingRows(std::move(careSet), goodChildren);
}

}  // namespace tao
