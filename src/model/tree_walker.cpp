#include "model/tree_walker.hpp"

unsigned long TreeWalker::childThroughNode(unsigned long id, const WalkPlan::Step& step, unsigned long long sample) {
  const ShapeFunctionNode& node = tree_.nodes[id];
  unsigned long k = 0;
  if (step.split) {  // a split whose row or sample lies outside X: the node says what goes wrong
    k = node.routeSample(X_, sample, buffer_);
  } else {
    std::optional<NodeRoute>& route = routes_[step.routed];
    if (!route) route.emplace(node, X_);
    k = route->child(sample);
  }
  if (k >= step.numChildren) throw std::runtime_error(kRoutedOutOfRangeMessage);
  return step.children[k];
}

std::vector<unsigned long> leavesOf(const LumardTree& tree, const WalkPlan& plan, const arma::Mat<float>& X) {
  std::vector<unsigned long> leaves(X.n_cols, 0);
  if (tree.nodes.empty()) return leaves;
  TreeWalker walker(tree, plan, X);
  for (arma::uword s = 0; s < X.n_cols; ++s) leaves[s] = walker.walk(s, [](unsigned long) {});
  return leaves;
}

std::vector<std::vector<unsigned long long>> samplesPerNode(const LumardTree& tree, const arma::Mat<float>& X) {
  std::vector<std::vector<unsigned long long>> samples(tree.nodes.size());
  if (tree.nodes.empty()) return samples;
  const WalkPlan plan(tree);
  TreeWalker walker(tree, plan, X);
  // Counted first, so that every list gets exactly the room it needs: the
  // lists hold every sample once per level.
  std::vector<std::size_t> counts(tree.nodes.size(), 0);
  for (arma::uword s = 0; s < X.n_cols; ++s) walker.walk(s, [&](unsigned long id) { ++counts[id]; });
  for (std::size_t i = 0; i < counts.size(); ++i) samples[i].reserve(counts[i]);
  for (arma::uword s = 0; s < X.n_cols; ++s) walker.walk(s, [&](unsigned long id) { samples[id].push_back(s); });
  return samples;
}
