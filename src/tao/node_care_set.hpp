#pragma once

#include <vector>

#include <armadillo>

namespace tao {

// The samples of one node whose choice of child matters, what each child
// would earn them, and the weighted classification problem built from them.
struct NodeCareSet {
  // Care samples (columns of X), in the order of the node's sample list.
  std::vector<unsigned long long> samples;
  // rewards[i][k]: reward of sending care sample i to child position k.
  std::vector<std::vector<double>> rewards;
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
};

}  // namespace tao
