#pragma once

#include <cstdint>
#include <vector>

#include <armadillo>

#include "model/learning_criterion.hpp"
#include "model/lumard_tree.hpp"
#include "tao/node_care_set.hpp"

namespace tao {

// What the TAO engine needs from a tree: its structure, the data, and the
// task-specific pieces (rewards and care sets, leaf and bin statistics).
class TaoAdapter {
 public:
  virtual ~TaoAdapter() = default;

  virtual std::vector<ShapeFunctionNode>& nodes() = 0;
  virtual std::vector<std::vector<unsigned long>>& childIndices() = 0;
  virtual unsigned long rootIndex() const = 0;
  virtual const arma::Mat<float>& X() const = 0;
  virtual unsigned long numFeatures() const = 0;
  virtual const arma::Row<float>& sampleWeights() const = 0;
  virtual LearningCriterion criterion() const = 0;
  // Criterion the candidate routers of a node are trained with.
  virtual LearningCriterion routerCriterion() const = 0;
  virtual const InnerParams& innerParams() const = 0;
  // `children` are the node's children as node ids, in partition order.
  virtual NodeCareSet buildCareSet(const std::vector<unsigned long long>& nodeSamples,
                                   const std::vector<unsigned long>& children) const = 0;
  // The same care set, given the leaf each sample reaches through each child
  // (leaves[t * children.size() + k] for nodeSamples[t] and child k): an
  // adapter may use them instead of walking each sample down the children.
  virtual NodeCareSet buildCareSet(const std::vector<unsigned long long>& nodeSamples,
                                   const std::vector<unsigned long>& children,
                                   const std::vector<std::uint32_t>& /*leaves*/) const {
    return buildCareSet(nodeSamples, children);
  }
  virtual void recomputeLeafStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode) = 0;
  // Rewrites the per-bin statistics of a node that has just received a router.
  virtual void refreshNodeBinMetadata(ShapeFunctionNode& node, const std::vector<unsigned long long>& nodeSamples) = 0;
  // What recomputeLeafStats does, for the nodes `nodeIds` only. Calls for
  // different nodes may run at the same time on different threads.
  virtual void recomputeNodeStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                  const std::vector<unsigned long>& nodeIds) = 0;
  // Whether recomputeLeafStats would leave every statistic as it is: the
  // tree's statistics are those of these lists, not of other data. An
  // adapter that cannot tell says no.
  virtual bool statisticsMatchData(const std::vector<std::vector<unsigned long long>>& /*samplesPerNode*/) const {
    return false;
  }
};

}  // namespace tao
