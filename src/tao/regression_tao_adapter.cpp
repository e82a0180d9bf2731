#include "tao/regression_tao_adapter.hpp"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "tao/linear_leaf_fit.hpp"

namespace tao {

// Any criterion other than SquaredError is handled as absolute error throughout the class.
RegressionTaoAdapter::RegressionTaoAdapter(RegressionLumardTree& tree, const arma::Mat<float>& X,
                                           const arma::Mat<float>& y, const arma::Row<float>& sampleWeights)
    : LumardTaoAdapter(tree, X, sampleWeights),
      tree_(tree),
      y_(y),
      squaredLoss_(tree.criterion() == LearningCriterion::SquaredError) {
  // Rewards read leafValues by node id.
  if (tree_.leafValues.size() < tree_.nodes.size()) {
    throw std::invalid_argument("RegressionTaoAdapter: leafValues must have one entry per node");
  }
}

void RegressionTaoAdapter::checkOutputCount() const {
  if (y_.n_rows != tree_.nOutputs) {
    throw std::invalid_argument("y has " + std::to_string(y_.n_rows) + " outputs, but the tree was fitted on " +
                                std::to_string(tree_.nOutputs));
  }
}

void RegressionTaoAdapter::childRewards(const std::vector<unsigned long>& leaves, unsigned long long sample,
                                        std::vector<double>& out) const {
  const float* column = X().colptr(sample);
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    double error = 0.0;
    for (unsigned long j = 0; j < tree_.nOutputs; ++j) {
      const double d = tree_.leafPrediction(leaves[k], j, column) - static_cast<double>(y_(j, sample));
      error += squaredLoss_ ? d * d : std::fabs(d);
    }
    out[k] = -error;
  }
}

NodeCareSet RegressionTaoAdapter::careSetOf(const std::vector<unsigned long long>& nodeSamples,
                                            const std::vector<unsigned long>& children,
                                            const std::uint32_t* leaves) const {
  return collectCareSet(
      nodeSamples, children, leaves,
      [this](const std::vector<unsigned long>& leaves, unsigned long long s, std::vector<double>& out) {
        childRewards(leaves, s, out);
      },
      // Every child that beats the worst one by more than eps.
      [](const std::vector<double>& reward, std::size_t k, double, double mn, double eps) {
        // With rewards -4, -1 and -4 and an eps below 3, only the second child passes. When all
        // rewards are equal, none does.
        return reward[k] - mn > eps;
      });
}

void RegressionTaoAdapter::recomputeLeafStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode) {
  std::vector<unsigned long> all(tree_.nodes.size());
  std::iota(all.begin(), all.end(), 0UL);
  // Passing every id is fine because recomputeNodeStats skips internal nodes.
  recomputeNodeStats(samplesPerNode, all);
}

void RegressionTaoAdapter::recomputeNodeStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                              const std::vector<unsigned long>& nodeIds) {
  for (const unsigned long i : nodeIds) {
    if (!tree_.nodes.at(i).leaf()) continue;
    const std::vector<unsigned long long>& samples = samplesPerNode.at(i);
    MeanLeaf leaf = leafOf(samples);
    LinearLeaf model = leafModelOf(i, samples, leaf.values);
    if (i < tree_.leafModels.size()) tree_.leafModels[i] = std::move(model);
    tree_.leafValues.at(i) = std::move(leaf.values);
    if (i < tree_.nodeMoments.size()) tree_.nodeMoments[i] = std::move(leaf.moments);
    if (i < tree_.nodeNumSamples.size()) tree_.nodeNumSamples[i] = samples.size();
  }
}

bool RegressionTaoAdapter::statisticsMatchData(const std::vector<std::vector<unsigned long long>>& samplesPerNode) const {
  if (leafModel_ == LeafModel::Linear) return false;
  for (std::size_t i = 0; i < tree_.nodes.size(); ++i) {
    if (!tree_.nodes[i].leaf()) continue;
    if (tree_.linearLeaf(i) != nullptr) return false;
    const std::vector<unsigned long long>& samples = samplesPerNode.at(i);
    const MeanLeaf leaf = leafOf(samples);
    if (tree_.leafValues.at(i) != leaf.values) return false;
    if (i < tree_.nodeMoments.size() && tree_.nodeMoments[i] != leaf.moments) return false;
    if (i < tree_.nodeNumSamples.size() && tree_.nodeNumSamples[i] != samples.size()) return false;
  }
  return true;
}

void RegressionTaoAdapter::chooseLeafModel(const RunOptions& options) {
  if (options.leafModel == LeafModel::Linear) {
    if (!squaredLoss_) throw std::invalid_argument("tao::optimize: linear leaves need squared error");
    tree_.leafModels.resize(tree_.nodes.size());  // so that leaves on several threads write their own entries
  }
  leafModel_ = options.leafModel;
  lambda_ = options.lambda;
  penaltyScope_ = options.penaltyScope;
}

LinearLeaf RegressionTaoAdapter::leafModelOf(unsigned long node, const std::vector<unsigned long long>& samples,
                                             const std::vector<double>& means) const {
  if (leafModel_ != LeafModel::Linear) return {};
  const double price = lambda_ * static_cast<double>(pricedSamples(penaltyScope_, samples.size(), X().n_cols));
  return fitLinearLeaf(X(), y_, sampleWeights(), samples, means, price, tree_.linearLeaf(node));
}

// Absolute loss keeps no moments.
MeanLeaf RegressionTaoAdapter::leafOf(const std::vector<unsigned long long>& samples) const {
  if (squaredLoss_) return meanLeafOf(samples, y_, sampleWeights(), tree_.nOutputs);
  return {medianLeafOf(samples, y_, sampleWeights(), tree_.nOutputs), {}};
}

void RegressionTaoAdapter::refreshNodeBinMetadata(ShapeFunctionNode& node,
                                                  const std::vector<unsigned long long>& nodeSamples) {
  if (!node.innerDiscretizer) throw std::runtime_error("RegressionTaoAdapter: accepted router has no discretizer");
  const std::vector<unsigned long> bins = binsOf(node, nodeSamples);
  // Every bin is checked before fillRegressionBins starts, so an out-of-range bin throws before
  // that call can index binToPartition with it.
  for (const unsigned long b : bins) {
    if (b >= node.binToPartition.size()) throw std::runtime_error("RegressionTaoAdapter: accepted router bin out of range");
  }
  fillRegressionBins(node, nodeSamples, bins, y_, sampleWeights(), squaredLoss_);
}

}  // namespace tao
