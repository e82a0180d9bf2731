#pragma once

#include <cstddef>
#include <vector>

#include <armadillo>

namespace tao {

// The samples of one node whose choice of child matters, what each child
// would earn them, and the weighted classification problem built from them.
struct NodeCareSet {
  // Care samples (columns of X), in the order of the node's sample list.
  std::vector<unsigned long long> samples;
  // The node's number of children: the stride of `rewards`.
  std::size_t numChildren = 0;
  // rewards[i * numChildren + k]: reward of sending care sample i to child
  // position k. One flat array, as a node may have a million care samples.
  std::vector<double> rewards;
  // Weight of each care sample, parallel to `samples`.
  std::vector<double> careWeights;
  // One column per training row: a copy of the care sample's column of X.
  arma::Mat<float> trainX;
  // Per training row: the child position it is labelled with.
  arma::Row<unsigned long> trainLabels;
  // Per training row: the care sample's weight.
  arma::Row<float> trainWeights;
  // Child position a router sending everything to one child would use.
  unsigned long long dummyChild = 0;
  // Per care sample: the column of trainX holding its first training row.
  // Every care sample has at least one row (its best child is always good),
  // so a router's bin for care sample i is its bin of that column.
  std::vector<unsigned long long> firstTrainRows;

  double reward(std::size_t i, std::size_t k) const { return rewards[i * numChildren + k]; }
};

// The child position whose training rows weigh most, summed in row order;
// the lowest position on ties, 0 without rows.
unsigned long long dummyChildOf(const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
                                std::size_t numChildren);

// The care set of a sample list from the care sets of its consecutive
// parts, given in order: the same as building it from the whole list.
NodeCareSet joinCareSets(std::vector<NodeCareSet> parts);

}  // namespace tao
