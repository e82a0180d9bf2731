#pragma once

#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"
#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "tao/node_care_set.hpp"
#include "model/node_route.hpp"
#include "tao/worker_pool.hpp"

namespace tao {

// Scores routers for one node against its care set: the care-weighted mean
// reward of the children the router picks, minus a size penalty of
// scale * lambda * nodeSampleCount in reward units. Holds references only.
class TaoObjective {
 public:
  TaoObjective(const NodeCareSet& careSet, const arma::Mat<float>& X, double lambda, double nodeSampleCount);

  // 1.0 when the care set carries no weights.
  double careWeight(std::size_t i) const { return careSet.careWeights.empty() ? 1.0 : careSet.careWeights[i]; }
  // Index of the first largest entry; 0 for an empty vector.
  static unsigned long argMax(const std::vector<double>& values);
  double meanReward(double rewardSum) const;
  double penalizedScore(double rewardSum, double scale) const;

  // The node's router as installed, routing each care sample along `route`;
  // `workers` route parts of the care set at once.
  double scoreCurrent(const NodeRoute& route, double scale, WorkerPool& workers) const;
  // Every care sample sent to the care set's dummyChild; never penalised.
  double scoreDummy() const;
  // Raw reward sum of a trained router whose bin b sends samples to child
  // binToChild[b]. `trainedOn` is the matrix the router was trained on: one
  // column per training row of the care set.
  double rewardSumForDiscretizer(const Router& router, const arma::Mat<float>& trainedOn,
                                 const std::vector<unsigned long>& binToChild) const;
  // Sends each bin to the child with the most training weight in it (lowest
  // position on ties) and returns the penalised score; negative infinity for
  // a router without leaves.
  double scoreDiscretizer(const Router& router, const arma::Mat<float>& trainedOn,
                          std::vector<unsigned long>& binToChild, double scale) const;
  // What training each of `routers` on `trainedOn` (one column per training
  // row, holding every row the routers read) and then scoreDiscretizer with
  // scales[k] would give, without training them: router k's score, and its
  // bin-to-child table in binToChild[k]. An oblique router gives every bin
  // leaves, so none scores negative infinity.
  std::vector<double> scoreHyperplanes(const std::vector<const ObliqueClassificationDiscretizer*>& routers,
                                       const arma::Mat<float>& trainedOn, const std::vector<double>& scales,
                                       std::vector<std::vector<unsigned long>>& binToChild) const;

 private:
  // Raw reward sum when training row r falls in bin binOfRow(r), summed over
  // the care samples in order.
  template <typename BinOfRow>
  double rewardSumOfBins(BinOfRow binOfRow, const std::vector<unsigned long>& binToChild) const;

  const NodeCareSet& careSet;
  const arma::Mat<float>& X;
  double lambda;
  double nodeSampleCount;
  unsigned long long numCare;
  double totalCareWeight;
};

}  // namespace tao
