#pragma once

#include <array>
#include <vector>

#include <armadillo>

namespace tao {

// Statistics of a set of samples (columns of the targets), shared by the
// adapters' recomputation and by tree fitting so both describe a node alike.

// Per output, the summed weight of each class. Labels must be below their
// output's class count.
std::vector<std::vector<double>> classWeightsOf(const std::vector<unsigned long long>& samples,
                                                const arma::Mat<unsigned long>& y, const arma::Row<float>& weights,
                                                const std::vector<unsigned long>& nClassesPerOutput);

// The squared-loss prediction of a leaf: per output the weighted mean (0 when
// the samples weigh nothing) and the moments (sum w*y, sum w*y^2).
struct MeanLeaf {
  std::vector<double> values;
  std::vector<std::array<float, 2>> moments;
};
MeanLeaf meanLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                    const arma::Row<float>& weights, unsigned long nOutputs);

// The absolute-loss prediction of a leaf: per output the weighted median (0
// for no samples).
std::vector<double> medianLeafOf(const std::vector<unsigned long long>& samples, const arma::Mat<float>& y,
                                 const arma::Row<float>& weights, unsigned long nOutputs);

}  // namespace tao
