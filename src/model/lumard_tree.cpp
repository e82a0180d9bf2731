#include "model/lumard_tree.hpp"

#include "model/tree_walker.hpp"

unsigned long LumardTree::appendLeaf() {
  const unsigned long id = nodes.size();
  ShapeFunctionNode node;
  node.tree = this;
  node.index = id;
  nodes.push_back(std::move(node));
  childIndices.emplace_back();
  return id;
}

std::vector<unsigned long> LumardTree::leavesOf(const arma::Mat<float>& X) const {
  std::vector<unsigned long> leaves(X.n_cols, 0);
  if (nodes.empty()) return leaves;
  TreeWalker walker(*this, X);
  for (arma::uword s = 0; s < X.n_cols; ++s) leaves[s] = walker.walk(s, [](unsigned long) {});
  return leaves;
}

std::vector<std::vector<unsigned long long>> LumardTree::samplesPerNode(const arma::Mat<float>& X) const {
  std::vector<std::vector<unsigned long long>> samples(nodes.size());
  if (nodes.empty()) return samples;
  TreeWalker walker(*this, X);
  for (arma::uword s = 0; s < X.n_cols; ++s) walker.walk(s, [&](unsigned long id) { samples[id].push_back(s); });
  return samples;
}
