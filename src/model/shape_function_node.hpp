#pragma once

#include <array>
#include <memory>
#include <vector>

#include <armadillo>

#include "model/inner_discretizer.hpp"
#include "model/pair_candidate.hpp"

class LumardTree;

// One node of a fitted tree. An internal node routes a sample by reading the
// rows `routingFeatures` of X, asking its router for a bin and mapping the bin
// through `binToPartition` to a child position.
class ShapeFunctionNode {
 public:
  // The owning tree; used to look up children.
  LumardTree* tree = nullptr;
  // Set to 1 by greedy fitting on nodes it split, 0 on leaves and on nodes
  // whose router sends everything to one child.
  unsigned long long stateWord = 0;
  // Invariant: tree->nodes[index] is this node.
  unsigned long index = 0;
  // Bit 0 set: a leaf, with no router in use.
  unsigned char isLeaf = 1;
  // Number of child partitions of the router (the node's number of children).
  unsigned long numPartitions = 0;
  unsigned long long primaryFeature = 0;
  // The router's logical features: none for a router sending everything to
  // one child, one for a univariate or categorical router, two for a pair router.
  std::vector<unsigned long long> features;
  std::vector<PairCandidate> pairCandidates;
  // Rows of X the router reads, in the order it expects them.
  std::vector<unsigned long long> routingFeatures;
  // Child position of each router bin; every entry is below the number of children.
  std::vector<unsigned long> binToPartition;
  std::shared_ptr<Router> innerDiscretizer;

  // Per-bin statistics of the node's samples under its current router.
  std::vector<std::vector<std::array<double, 2>>> binMoments;       // [bin][output] (sum w*y, sum w*y^2)
  std::vector<std::vector<std::vector<double>>> binClassWeights;    // [bin][output][class]
  std::vector<double> binWeights;                                   // [bin]
  std::vector<unsigned long long> binNumSamples;                    // [bin]

  bool leaf() const { return (isLeaf & 1u) != 0; }

  // Value j is X(routingFeatures[j], sample).
  std::vector<float> gatherRoutingFeatureValues(const arma::Mat<float>& X, unsigned long long sample) const;
  // The same into `values`, reusing its storage across the samples of a loop.
  void gatherRoutingFeatureValues(const arma::Mat<float>& X, unsigned long long sample,
                                  std::vector<float>& values) const;
  // The child position `sample` is routed to; `buffer` is scratch space.
  unsigned long routeSample(const arma::Mat<float>& X, unsigned long long sample, std::vector<float>& buffer) const;
  // The child position of the bin the router assigns to `values`. Not checked
  // against the number of children; callers do that.
  unsigned long routeFeatureValuesToPartition(const std::vector<float>& values) const;
  // Child nodes in partition order.
  std::vector<ShapeFunctionNode*> getChildren() const;
};
