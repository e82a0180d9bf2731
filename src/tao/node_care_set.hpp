#pragma once

#include <cstddef>
#include <vector>

#include <armadillo>

#include "tao/worker_pool.hpp"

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
  // Per training row: the child position it is labelled with. A care
  // sample's rows are consecutive and hold its column of X; trainingValues
  // gathers the rows of X a router needs for them, so that no node keeps a
  // copy of every feature of its care samples.
  arma::Row<unsigned long> trainLabels;
  // Per training row: the care sample's weight.
  arma::Row<float> trainWeights;
  // Child position a router sending everything to one child would use.
  unsigned long long dummyChild = 0;
  // Per care sample: its first training row. Every care sample has at least
  // one row (its best child is always good), so a router's bin for care
  // sample i is its bin of that row.
  std::vector<unsigned long long> firstTrainRows;

  double reward(std::size_t i, std::size_t k) const { return rewards[i * numChildren + k]; }
};

// The child position whose training rows weigh most, summed in row order;
// the lowest position on ties, 0 without rows.
unsigned long long dummyChildOf(const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
                                std::size_t numChildren);

// One column per training row of the care set, holding the values of the
// care sample in `rows` of X: entry (r, j) is X(rows[r], sample of row j).
arma::Mat<float> trainingValues(const NodeCareSet& careSet, const arma::Mat<float>& X,
                                const std::vector<unsigned long long>& rows);

// The columns of trainingValues(careSet, X, rows) for the training rows
// `trainRows` (increasing) alone, gathered without the others.
arma::Mat<float> trainingValues(const NodeCareSet& careSet, const arma::Mat<float>& X,
                                const std::vector<unsigned long long>& rows, const arma::uvec& trainRows);

// The values of every feature of X at the training rows of a care set, for
// candidates that each read one feature. When they fit in `budgetBytes` they
// are gathered for all features at once, each care sample's column of X read
// once and each feature's values laid out side by side; otherwise each
// feature is gathered when it is asked for. Holds references to the care set
// and X.
class TrainingColumns {
 public:
  TrainingColumns(const NodeCareSet& careSet, const arma::Mat<float>& X, std::size_t budgetBytes,
                  WorkerPool& workers);

  // trainingValues(careSet, X, {feature}); a view of the gathered values when
  // there are any, valid while this object lives.
  arma::Mat<float> values(unsigned long long feature) const;

 private:
  // Gathers the rows of care samples begin to end.
  void gather(std::size_t begin, std::size_t end);

  const NodeCareSet& careSet_;
  const arma::Mat<float>& X_;
  // columns_(row, f) = X(f, sample of training row `row`); empty when not gathered.
  arma::Mat<float> columns_;
};

// The care set of a sample list from the care sets of its consecutive
// parts, given in order: the same as building it from the whole list.
NodeCareSet joinCareSets(std::vector<NodeCareSet> parts);

}  // namespace tao
