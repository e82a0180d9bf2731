#pragma once

#include <vector>

#include "model/classification_discretizer.hpp"

// A router with fixed thresholds on the first routing value: bin i takes the
// values in (thresholds[i-1], thresholds[i]], the bin after the last threshold
// the values above it, and one more bin the non-finite values.
class ThresholdRouter : public ClassificationDiscretizer {
 public:
  explicit ThresholdRouter(std::vector<double> thresholds);

  void Train(const arma::Mat<float>&, arma::Col<unsigned long long>&, const arma::Mat<unsigned long>&,
             const std::vector<unsigned long>&, unsigned long, double, unsigned long, unsigned long,
             const arma::Row<float>&) override {}
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  unsigned long routeToBin(const std::vector<float>& featureValues) const override;

  unsigned long long feature = 0;

 private:
  unsigned long binOf(float value) const;
  std::vector<double> thresholds_;
};
