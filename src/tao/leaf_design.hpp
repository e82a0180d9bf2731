#pragma once

#include <cstddef>
#include <vector>

#include <armadillo>

#include "routers/oblique/standardisation.hpp"

namespace tao {

// The rows that reach one leaf as its least-squares problems read them:
// every row of X standardised over the leaf's samples under their weights
// (oblique::Standardisation, the oblique routers' own), and the weighted
// products of the standardised columns that a solver asks for. Values are
// read from X when a pass needs them and standardised in double, so nothing
// the size of the leaf's rows is copied, and each pass reads every sample's
// values together, where X keeps them.
//
// The weights of `samples` as shares of their total, s_i = weights(samples[i]) / total, and the total;
// no shares when the samples weigh nothing.
struct WeightShares {
  std::vector<double> shares;
  double total = 0.0;
};
WeightShares weightSharesOf(const arma::Row<float>& weights, const std::vector<unsigned long long>& samples);

// Holds references to X and the samples, which must outlive it.
class LeafDesign {
 public:
  // `samples` are columns of X; weights[i] (>= 0, summing to 1) is that of samples[i].
  LeafDesign(const arma::Mat<float>& X, const std::vector<unsigned long long>& samples, std::vector<double> weights);

  const oblique::Standardisation& standardisation() const { return standardisation_; }
  // How many standardised columns there are: the rows of X that are not
  // constant over the samples.
  std::size_t columns() const { return standardisation_.rows.size(); }
  const std::vector<unsigned long long>& samples() const { return samples_; }
  const std::vector<double>& weights() const { return weights_; }

  // sum_i s_i z_ik z_ij for every column j: column k of the weighted Gram
  // matrix, computed in one pass over the samples the first time it is asked for.
  const std::vector<double>& gramColumn(std::size_t k);
  // sum_i s_i z_ij t_i for every column j, where t_i is targets[i] for
  // samples[i]: one pass over the samples.
  std::vector<double> correlations(const std::vector<double>& targets) const;

 private:
  // z_ij for every column j of sample position i, into `values`.
  void standardisedValues(std::size_t i, double* values) const;

  const arma::Mat<float>& X_;
  const std::vector<unsigned long long>& samples_;
  std::vector<double> weights_;
  oblique::Standardisation standardisation_;
  std::vector<double> inverseSpreads_;          // per column
  std::vector<std::vector<double>> gram_;       // per column: its Gram column once asked for, else empty
};

}  // namespace tao
