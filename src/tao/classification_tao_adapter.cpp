#include "tao/classification_tao_adapter.hpp"

#include <numeric>
#include <stdexcept>
#include <string>

#include "model/node_statistics.hpp"

namespace tao {

ClassificationTaoAdapter::ClassificationTaoAdapter(ClassificationLumardTree& tree, const arma::Mat<float>& X,
                                                   const arma::Mat<unsigned long>& y,
                                                   const arma::Row<float>& sampleWeights)
    : LumardTaoAdapter(tree, X, sampleWeights),
      tree_(tree),
      y_(y),
      nClassesPerOutput_(tree.nClassesPerOutput),
      nOutputs_(y.n_rows) {
  // Comes before checkLabels, which indexes the class counts by the output rows of y.
  if (y_.n_rows != nClassesPerOutput_.size()) {
    throw std::invalid_argument("ClassificationTaoAdapter: y.n_rows must match tree nOutputs");
  }
  checkLabels();
  checkClassWeightTable();
  refreshPredictions();
}

// Class statistics are indexed by label, so a label beyond its output's class
// count is refused before anything is written.
void ClassificationTaoAdapter::checkLabels() const {
  for (arma::uword s = 0; s < y_.n_cols; ++s) {
    for (unsigned long o = 0; o < nOutputs_; ++o) {
      if (y_(o, s) >= nClassesPerOutput_[o]) {
        throw std::invalid_argument("ClassificationTaoAdapter: label " + std::to_string(y_(o, s)) + " of output " +
                                    std::to_string(o) + " is not below its class count " +
                                    std::to_string(nClassesPerOutput_[o]));
      }
    }
  }
}

void ClassificationTaoAdapter::checkClassWeightTable() const {
  if (tree_.nodeClassWeights.size() < tree_.nodes.size()) {
    throw std::invalid_argument("ClassificationTaoAdapter: nodeClassWeights must have one entry per node");
  }
  // Only leaves need one weight vector per output; an inner node's entry may be empty, as long as
  // the table has a slot for it.
  for (const ShapeFunctionNode& node : tree_.nodes) {
    if (node.leaf() && tree_.nodeClassWeights[node.index].size() != nOutputs_) {
      throw std::invalid_argument("ClassificationTaoAdapter: nodeClassWeights of leaf " + std::to_string(node.index) +
                                  " must hold one class-weight vector per output");
    }
  }
}

void ClassificationTaoAdapter::refreshPredictions() {
  // An entry without weights gets an empty prediction, and the checked access in childRewards
  // throws if such a node is ever rated as a leaf.
  predictions_.resize(tree_.nodeClassWeights.size());
  for (std::size_t i = 0; i < predictions_.size(); ++i) {
    predictions_[i] = predictedClasses(tree_.nodeClassWeights[i]);
  }
}

std::vector<unsigned long> ClassificationTaoAdapter::predictedClasses(
    const std::vector<std::vector<double>>& classWeights) {
  std::vector<unsigned long> classes;
  classes.reserve(classWeights.size());
  for (const auto& weights : classWeights) {
    // Starting below zero lets a class of weight 0 win, so all-zero or empty weights give class 0.
    // The strict comparison leaves ties to the lowest class: weights 2, 5, 5 give class 1.
    double best = -1.0;
    unsigned long index = 0;
    for (unsigned long c = 0; c < weights.size(); ++c) {
      if (weights[c] > best) {
        best = weights[c];
        index = c;
      }
    }
    classes.push_back(index);
  }
  return classes;
}

void ClassificationTaoAdapter::childRewards(const std::vector<unsigned long>& leaves, unsigned long long sample,
                                            std::vector<double>& out) const {
  const std::size_t K = leaves.size();
  out.resize(K, 0.0);
  if (nOutputs_ <= 1) {
    const unsigned long label = y_(0, sample);
    std::size_t correct = 0;
    for (std::size_t k = 0; k < K; ++k) {
      out[k] = predictions_.at(leaves[k]).at(0) == label ? 1.0 : 0.0;
      if (out[k] > 0.0) ++correct;
    }
    // The children that are right share a total reward of 1: with two of three right the rewards
    // are 0.5, 0.5 and 0. If none is right, all stay 0 and nothing is divided.
    if (correct > 0) {
      for (double& reward : out) {
        if (reward > 0.0) reward = 1.0 / static_cast<double>(correct);
      }
    }
    return;
  }
  // With several outputs the reward is the fraction predicted correctly, and it is not shared
  // among children: two children that each get 2 of 4 outputs right both receive 0.5.
  const double share = 1.0 / static_cast<double>(nOutputs_);
  for (std::size_t k = 0; k < K; ++k) {
    const auto& predicted = predictions_.at(leaves[k]);
    unsigned long right = 0;
    for (unsigned long o = 0; o < nOutputs_; ++o) {
      if (predicted.at(o) == y_(o, sample)) ++right;
    }
    out[k] = static_cast<double>(right) * share;
  }
}

NodeCareSet ClassificationTaoAdapter::careSetOf(const std::vector<unsigned long long>& nodeSamples,
                                                const std::vector<unsigned long>& children,
                                                const std::uint32_t* leaves) const {
  const bool singleOutput = nOutputs_ <= 1;
  // collectCareSet is given the two task-specific parts, the rewards and the test for a good
  // child. For rewards 0.25, 0.5 and 1, the test for several outputs accepts the last two, while
  // the one for a single output would accept only the last. The first lambda's leaves parameter
  // hides the outer pointer of that name.
  return collectCareSet(
      nodeSamples, children, leaves,
      [this](const std::vector<unsigned long>& leaves, unsigned long long s, std::vector<double>& out) {
        childRewards(leaves, s, out);
      },
      [singleOutput](const std::vector<double>& reward, std::size_t k, double mx, double mn, double eps) {
        // One output: only the children tied with the best. Several: every
        // child that beats the worst, so partly right children count too.
        return singleOutput ? mx - reward[k] <= eps : reward[k] - mn > eps;
      });
}

void ClassificationTaoAdapter::recomputeLeafStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode) {
  std::vector<unsigned long> all(samplesPerNode.size());
  // samplesPerNode is indexed by node id, so the ids 0, 1, 2 and so on select every entry.
  std::iota(all.begin(), all.end(), 0UL);
  recomputeNodeStats(samplesPerNode, all);
}

void ClassificationTaoAdapter::recomputeNodeStats(const std::vector<std::vector<unsigned long long>>& samplesPerNode,
                                                  const std::vector<unsigned long>& nodeIds) {
  for (const unsigned long i : nodeIds) {
    // The weights are replaced first and the cached classes then derived from them; without the
    // second step childRewards would go on rating this node by its old classes. An id outside the
    // tables throws.
    tree_.nodeClassWeights.at(i) = classWeightsOf(samplesPerNode.at(i), y_, sampleWeights(), nClassesPerOutput_);
    predictions_.at(i) = predictedClasses(tree_.nodeClassWeights[i]);
  }
}

bool ClassificationTaoAdapter::statisticsMatchData(
    const std::vector<std::vector<unsigned long long>>& samplesPerNode) const {
  for (std::size_t i = 0; i < tree_.nodes.size(); ++i) {
    if (tree_.nodeClassWeights.at(i) != classWeightsOf(samplesPerNode.at(i), y_, sampleWeights(), nClassesPerOutput_)) {
      return false;
    }
  }
  return true;
}

void ClassificationTaoAdapter::refreshNodeBinMetadata(ShapeFunctionNode& node,
                                                      const std::vector<unsigned long long>& nodeSamples) {
  if (!node.innerDiscretizer) {
    throw std::runtime_error("ClassificationTaoAdapter: accepted router has no discretizer");
  }
  // All bins are checked before fillClassificationBins runs, so a bin without an entry in
  // binToPartition stops the refresh before any sample is counted.
  const std::vector<unsigned long> bins = binsOf(node, nodeSamples);
  for (const unsigned long b : bins) {
    if (b >= node.binToPartition.size()) {
      throw std::runtime_error("ClassificationTaoAdapter: accepted router bin out of range");
    }
  }
  fillClassificationBins(node, nodeSamples, bins, y_, sampleWeights(), nClassesPerOutput_);
}

}  // namespace tao
