#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include <armadillo>

#include "model/classification_discretizer.hpp"

// A router on a hyperplane: a sample goes to bin 0 when w.x + b <= 0 and to
// bin 1 when w.x + b > 0, over the rows of X with a non-zero weight; a sample
// whose value in any of those rows is missing (NaN or +-inf) goes to bin 2.
// The hyperplane is fixed at construction; Train only sorts the training
// samples into the bins. Like the univariate router, numLeaves() counts the
// two sides and not the bin of missing values.
class ObliqueClassificationDiscretizer : public ClassificationDiscretizer {
 public:
  static constexpr unsigned long kBelowBin = 0;    // w.x + b <= 0
  static constexpr unsigned long kAboveBin = 1;    // w.x + b > 0
  static constexpr unsigned long kMissingBin = 2;  // a missing value in any row
  static constexpr unsigned long kSides = 2;

  // One entry per row in `weights` (input units, finite, non-zero) and
  // `spreads` (finite, > 0: each row's standard deviation over the data the
  // hyperplane was fitted on); the rows are distinct; `bias` is finite.
  ObliqueClassificationDiscretizer(std::vector<unsigned long long> rows, std::vector<double> weights, double bias,
                                   std::vector<double> spreads);
  ~ObliqueClassificationDiscretizer() override = default;

  // `features` must list the router's rows in order; the growth limits do
  // not apply to a fixed hyperplane.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features, const arma::Mat<unsigned long>& y,
             const std::vector<unsigned long>& nClassesPerOutput, unsigned long minSamplesLeaf,
             double minImpurityDecrease, unsigned long maxDepth, unsigned long maxLeaves,
             const arma::Row<float>& sample_weights) override;
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // `featureValues` holds one value per row, in the order of rows().
  unsigned long routeToBin(const std::vector<float>& featureValues) const override;

  // The bin of the sample whose value in row r is column[r], as transform
  // gives it for a matrix holding `column`: every row of the router must be
  // within the column. Inline, as routing loops call it once per sample.
  unsigned long binOfColumn(const float* column) const {
    return binOf([this, column](std::size_t j) { return static_cast<double>(column[rows_[j]]); });
  }

  // The constructor's conditions on one weight and one spread.
  static bool isValidWeight(double weight);
  static bool isValidSpread(double spread);

  const std::vector<unsigned long long>& rows() const { return rows_; }
  const std::vector<double>& weights() const { return weights_; }
  double bias() const { return bias_; }
  const std::vector<double>& spreads() const { return spreads_; }

 private:
  // The bin of the sample whose value in rows_[j] is valueAt(j). The sum runs
  // over the rows in order, in double, so transform and routeToBin agree.
  template <typename ValueAt>
  unsigned long binOf(ValueAt valueAt) const;
  // transform without the trained check; Train bins its samples with it.
  void transformColumns(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const;
  void checkTrainingArguments(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
                              const arma::Mat<unsigned long>& y, const std::vector<unsigned long>& nClassesPerOutput,
                              const arma::Row<float>& sample_weights) const;

  std::vector<unsigned long long> rows_;  // the rows of X read, in routing order
  std::vector<double> weights_;           // per row, in the input's own units
  double bias_;
  std::vector<double> spreads_;  // per row
};

template <typename ValueAt>
unsigned long ObliqueClassificationDiscretizer::binOf(ValueAt valueAt) const {
  double sum = 0.0;
  for (std::size_t j = 0; j < rows_.size(); ++j) {
    const double value = valueAt(j);
    if (!std::isfinite(value)) return kMissingBin;
    sum += weights_[j] * value;
  }
  return sum + bias_ <= 0.0 ? kBelowBin : kAboveBin;
}
