#include "tao/node_samples.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <stdexcept>

namespace tao {

std::vector<std::vector<unsigned long long>> computeNodeSamples(
    const std::vector<ShapeFunctionNode>& nodes, const std::vector<std::vector<unsigned long>>& childIndices,
    unsigned long rootIndex, const arma::Mat<float>& X) {
  std::vector<std::vector<unsigned long long>> samplesPerNode(nodes.size());
  auto& rootSamples = samplesPerNode.at(rootIndex);
  rootSamples.reserve(X.n_cols);
  for (unsigned long long s = 0; s < X.n_cols; ++s) rootSamples.push_back(s);
  routeSubtreeSamples(nodes, childIndices, rootIndex, X, samplesPerNode);
  return samplesPerNode;
}

namespace {

using Samples = std::vector<unsigned long long>;

// The samples that leave and those that enter the list of `node`; both in
// increasing order.
struct Move {
  unsigned long node;
  Samples leaving;
  Samples entering;
};

// `samples` split by the child position the node routes each of them to.
// Each list gets exactly the room it needs: a tree's lists hold every
// sample once per level.
std::vector<Samples> routeToChildren(const ShapeFunctionNode& node, std::size_t numChildren, const Samples& samples,
                                     const arma::Mat<float>& X, std::vector<float>& buffer) {
  std::vector<unsigned> positions(samples.size());
  std::vector<std::size_t> counts(numChildren, 0);
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const unsigned long k = node.routeSample(X, samples[t], buffer);
    if (k >= numChildren) throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
    positions[t] = static_cast<unsigned>(k);
    ++counts[k];
  }
  std::vector<Samples> routed(numChildren);
  for (std::size_t k = 0; k < numChildren; ++k) routed[k].reserve(counts[k]);
  for (std::size_t t = 0; t < samples.size(); ++t) routed[positions[t]].push_back(samples[t]);
  return routed;
}

Samples difference(const Samples& from, const Samples& without) {
  Samples rest;
  std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(rest));
  return rest;
}

// (list without leaving) with entering merged in; leaving is part of the
// list and entering is not.
Samples moved(const Samples& list, const Samples& leaving, const Samples& entering) {
  Samples result;
  result.reserve(list.size() - leaving.size() + entering.size());
  auto out = leaving.begin();
  auto in = entering.begin();
  for (const unsigned long long s : list) {
    if (out != leaving.end() && *out == s) {
      ++out;
      continue;
    }
    for (; in != entering.end() && *in < s; ++in) result.push_back(*in);
    result.push_back(s);
  }
  result.insert(result.end(), in, entering.end());
  return result;
}

}  // namespace

// Only the samples that move are routed below the first level: the others
// keep their paths, since no router below `start` changed.
std::vector<unsigned long> routeSubtreeSamples(const std::vector<ShapeFunctionNode>& nodes,
                                               const std::vector<std::vector<unsigned long>>& childIndices,
                                               unsigned long start, const arma::Mat<float>& X,
                                               std::vector<std::vector<unsigned long long>>& samplesPerNode) {
  std::vector<unsigned long> changed;
  // Breadth-first, so a parent's list is complete before its children's are read.
  std::deque<Move> pending;
  std::vector<float> buffer;
  const ShapeFunctionNode& first = nodes.at(start);
  if (first.leaf()) return changed;
  const auto& firstChildren = childIndices.at(start);
  std::vector<Samples> routed = routeToChildren(first, firstChildren.size(), samplesPerNode.at(start), X, buffer);
  for (std::size_t k = 0; k < firstChildren.size(); ++k) {
    Samples& list = samplesPerNode.at(firstChildren[k]);
    Move move{firstChildren[k], difference(list, routed[k]), difference(routed[k], list)};
    if (move.leaving.empty() && move.entering.empty()) continue;
    list.swap(routed[k]);
    changed.push_back(move.node);
    pending.push_back(std::move(move));
  }
  while (!pending.empty()) {
    const Move move = std::move(pending.front());
    pending.pop_front();
    const ShapeFunctionNode& node = nodes.at(move.node);
    if (node.leaf()) continue;
    const auto& children = childIndices.at(move.node);
    std::vector<Samples> leaving = routeToChildren(node, children.size(), move.leaving, X, buffer);
    std::vector<Samples> entering = routeToChildren(node, children.size(), move.entering, X, buffer);
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (leaving[k].empty() && entering[k].empty()) continue;
      Samples& list = samplesPerNode.at(children[k]);
      list = moved(list, leaving[k], entering[k]);
      changed.push_back(children[k]);
      pending.push_back({children[k], std::move(leaving[k]), std::move(entering[k])});
    }
  }
  return changed;
}

}  // namespace tao
