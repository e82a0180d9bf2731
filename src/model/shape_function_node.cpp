/*
 * Routes a sample through one node and looks up the node's children. routeSample gathers the
 * router's input from X, then routeFeatureValuesToPartition turns it into a bin and the bin into a
 * child position. Missing parts and out-of-range indices throw at the stage that meets them.
 */
#include "model/shape_function_node.hpp"

#include <stdexcept>

#include "model/lumard_tree.hpp"

std::vector<float> ShapeFunctionNode::gatherRoutingFeatureValues(const arma::Mat<float>& X,
                                                                 unsigned long long sample) const {
  std::vector<float> values;
  gatherRoutingFeatureValues(X, sample, values);
  return values;
}

void ShapeFunctionNode::gatherRoutingFeatureValues(const arma::Mat<float>& X, unsigned long long sample,
                                                   std::vector<float>& values) const {
  if (routingFeatures.empty()) throw std::runtime_error("routingFeatures is empty");
  if (sample >= X.n_cols) {
    throw std::invalid_argument("gatherRoutingFeatureValues: sample column out of range for X");
  }
  // Clearing keeps the capacity, so a reused buffer stops allocating once it is large enough. A
  // bad row found below leaves it partly filled.
  values.clear();
  for (const unsigned long long row : routingFeatures) {
    if (row >= X.n_rows) {
      throw std::invalid_argument("gatherRoutingFeatureValues: routing feature index out of range for X");
    }
    values.push_back(X(row, sample));
  }
}

unsigned long ShapeFunctionNode::routeSample(const arma::Mat<float>& X, unsigned long long sample,
                                             std::vector<float>& buffer) const {
  gatherRoutingFeatureValues(X, sample, buffer);
  return routeFeatureValuesToPartition(buffer);
}

unsigned long ShapeFunctionNode::routeFeatureValuesToPartition(const std::vector<float>& values) const {
  if (!innerDiscretizer) throw std::runtime_error("innerDiscretizer is not set");
  if (binToPartition.empty()) throw std::runtime_error("binToPartition is empty");
  const unsigned long bin = innerDiscretizer->routeToBin(values);
  // With 3 entries in binToPartition, bins 0 to 2 pass and bin 3 throws.
  if (bin >= binToPartition.size()) throw std::runtime_error("bin out of range");
  return binToPartition[bin];
}

std::vector<ShapeFunctionNode*> ShapeFunctionNode::getChildren() const {
  if (tree == nullptr) throw std::runtime_error("tree is null");
  std::vector<ShapeFunctionNode*> children;
  // The pointers lead into tree->nodes, so appending a leaf can leave them dangling.
  for (const unsigned long child : tree->childIndices.at(index)) children.push_back(&tree->nodes.at(child));
  return children;
}
