/*
 * Nodes and childIndices grow together, so one id indexes both; references may dangle.
 */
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
