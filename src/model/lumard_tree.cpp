#include "model/lumard_tree.hpp"

unsigned long LumardTree::appendLeaf() {
  const unsigned long id = nodes.size();
  ShapeFunctionNode node;
  node.tree = this;
  node.index = id;
  nodes.push_back(std::move(node));
  childIndices.emplace_back();
  return id;
}

double RegressionLumardTree::leafPrediction(unsigned long node, unsigned long output, const float* column) const {
  if (const LinearLeaf* model = linearLeaf(node)) return model->at(output).valueAt(column);
  const std::vector<double>& values = leafValues.at(node);
  return output < values.size() ? values[output] : 0.0;
}
