#pragma once

#include "tao/lumard_tao_adapter.hpp"

namespace tao {

// TAO over a classification tree: a child's reward is the share of outputs its
// leaf predicts correctly, and leaves predict the class of largest weight.
// Holds references to the tree, X, y and the weights; all must outlive it.
class ClassificationTaoAdapter : public LumardTaoAdapter {
 public:
  // `y` holds one class number per output (row) and sample (column).
  ClassificationTaoAdapter(ClassificationLumardTree& tree, const arma::Mat<float>& X,
                           const arma::Mat<unsigned long>& y, const arma::Row<float>& sampleWeights);

  LearningCriterion routerCriterion() const override { return tree_.criterion(); }
  void recomputeLeafStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode) override;
  void refreshNodeBinMetadata(ShapeFunctionNode& node, const std::vector<unsigned long long>& nodeSamples) override;
  void recomputeNodeStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                          const std::vector<unsigned long>& nodeIds) override;
  bool statisticsMatchData(const std::vector<std::vector<unsigned long long>>& samplesPerNode) const override;

  // out[k]: reward of `sample` at leaf leaves[k]. Single output: the correct
  // leaves share one unit; several outputs: the fraction of outputs right.
  void childRewards(const std::vector<unsigned long>& leaves, unsigned long long sample,
                    std::vector<double>& out) const;

 private:
  NodeCareSet careSetOf(const std::vector<unsigned long long>& nodeSamples, const std::vector<unsigned long>& children,
                        const std::uint32_t* leaves) const override;
  // Per output, the class of largest weight; the lowest class wins ties.
  static std::vector<unsigned long> predictedClasses(const std::vector<std::vector<double>>& classWeights);
  void checkLabels() const;
  void checkClassWeightTable() const;
  void refreshPredictions();

  ClassificationLumardTree& tree_;
  const arma::Mat<unsigned long>& y_;
  std::vector<unsigned long> nClassesPerOutput_;
  unsigned long nOutputs_;
  // predictedClasses of every node's class weights, kept in step with
  // nodeClassWeights so rewards need not rescan the histograms per sample.
  std::vector<std::vector<unsigned long>> predictions_;
};

}  // namespace tao
