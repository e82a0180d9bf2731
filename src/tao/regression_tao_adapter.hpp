#pragma once

#include "model/node_statistics.hpp"
#include "tao/lumard_tao_adapter.hpp"

namespace tao {

// TAO over a regression tree: a child's reward is the negated prediction error
// of its leaf (squared or absolute, summed over outputs), whatever the leaf
// predicts. Leaves fit the weighted mean or weighted median of their samples,
// or under squared error, when chooseLeafModel asks for them, sparse linear
// models (tao::fitLinearLeaf). The reduced problem of a node stays a
// classification problem, so routers are trained with Gini.
// Holds references to the tree, X, y and the weights; all must outlive it.
class RegressionTaoAdapter : public LumardTaoAdapter {
 public:
  // `y` holds one target row per output.
  RegressionTaoAdapter(RegressionLumardTree& tree, const arma::Mat<float>& X, const arma::Mat<float>& y,
                       const arma::Row<float>& sampleWeights);

  LearningCriterion routerCriterion() const override { return LearningCriterion::Gini; }
  void recomputeLeafStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode) override;
  void refreshNodeBinMetadata(ShapeFunctionNode& node, const std::vector<unsigned long long>& nodeSamples) override;
  void recomputeNodeStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                          const std::vector<unsigned long>& nodeIds) override;
  // Without linear leaves, whether every leaf holds the constant of its samples
  // and no model; with them, no: telling would take fitting every leaf.
  bool statisticsMatchData(const std::vector<std::vector<unsigned long long>>& samplesPerNode) const override;
  // Linear leaves need squared error: under absolute error they would be a
  // linear program per leaf and per point of its path.
  void chooseLeafModel(const RunOptions& options) override;

  // out[k] (out already holds one entry per leaf): minus the error of leaf
  // leaves[k] on `sample`.
  void childRewards(const std::vector<unsigned long>& leaves, unsigned long long sample,
                    std::vector<double>& out) const;

  // Refuses targets whose number of rows differs from the tree's outputs. Kept
  // apart from construction so that an unfitted tree is reported as such
  // first. Its message speaks of the caller's y and tree, since it reaches
  // users of Pombrel.Pombrel as it is.
  void checkOutputCount() const;

 private:
  NodeCareSet careSetOf(const std::vector<unsigned long long>& nodeSamples, const std::vector<unsigned long>& children,
                        const std::uint32_t* leaves) const override;
  // What a leaf of these samples holds: its values and, under squared loss, its moments.
  MeanLeaf leafOf(const std::vector<unsigned long long>& samples) const;
  // The model of leaf `node` fitted to `samples`, whose targets average
  // `means`: the linear leaf the leaf step fits, or none.
  LinearLeaf leafModelOf(unsigned long node, const std::vector<unsigned long long>& samples,
                         const std::vector<double>& means) const;

  RegressionLumardTree& tree_;
  const arma::Mat<float>& y_;
  bool squaredLoss_;
  // What chooseLeafModel was given of the run's options: the leaves' kind and their weights' price.
  LeafModel leafModel_ = LeafModel::Constant;
  double lambda_ = 0.0;
  PenaltyScope penaltyScope_ = PenaltyScope::Node;
};

}  // namespace tao
