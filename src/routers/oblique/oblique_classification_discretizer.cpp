/*
 * Routes samples to one side of a fixed hyperplane or to a bin for missing values. The constructor
 * establishes the rules on rows, weights, spreads and bias that later routing relies on. Train
 * bins its samples through transformColumns and gathers per-bin statistics, and only then marks
 * the router as trained; transform and routeToBin ask for that state first. Training and both
 * routing entries end in the same binOf, so they share one rule for ties and missing values.
 */
#include "routers/oblique/oblique_classification_discretizer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

ObliqueClassificationDiscretizer::ObliqueClassificationDiscretizer(std::vector<unsigned long long> rows,
                                                                   std::vector<double> weights, double bias,
                                                                   std::vector<double> spreads)
    : rows_(std::move(rows)), weights_(std::move(weights)), bias_(bias), spreads_(std::move(spreads)) {
  // The checks read the members, because the parameters have already been moved from.
  if (rows_.empty()) throw std::invalid_argument("oblique router needs at least one row");
  if (weights_.size() != rows_.size() || spreads_.size() != rows_.size()) {
    throw std::invalid_argument("oblique router needs one weight and one spread per row");
  }
  // Sorts a copy: weights_ and spreads_ match rows_ by position, so reordering rows_ itself would
  // pair them wrongly.
  std::vector<unsigned long long> sorted = rows_;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw std::invalid_argument("oblique router rows must be distinct");
  }
  if (!std::all_of(weights_.begin(), weights_.end(), isValidWeight)) {
    throw std::invalid_argument("oblique router weights must be finite and non-zero");
  }
  if (!std::all_of(spreads_.begin(), spreads_.end(), isValidSpread)) {
    throw std::invalid_argument("oblique router spreads must be finite and positive");
  }
  if (!std::isfinite(bias_)) throw std::invalid_argument("oblique router bias must be finite");
}

// Both tests are needed, since NaN != 0.0 is true.
bool ObliqueClassificationDiscretizer::isValidWeight(double weight) { return std::isfinite(weight) && weight != 0.0; }

bool ObliqueClassificationDiscretizer::isValidSpread(double spread) { return std::isfinite(spread) && spread > 0.0; }

void ObliqueClassificationDiscretizer::checkTrainingArguments(const arma::Mat<float>& X,
                                                              const arma::Col<unsigned long long>& features,
                                                              const arma::Mat<unsigned long>& y,
                                                              const std::vector<unsigned long>& nClassesPerOutput,
                                                              const arma::Row<float>& sample_weights) const {
  // The size comparison comes first, so std::equal cannot read past the end of features.
  if (features.n_elem != rows_.size() || !std::equal(rows_.begin(), rows_.end(), features.begin())) {
    throw std::invalid_argument("oblique router features must be its rows, in order");
  }
  if (y.n_cols != X.n_cols || y.n_rows != nClassesPerOutput.size() ||
      (!sample_weights.is_empty() && sample_weights.n_elem != X.n_cols)) {
    throw std::invalid_argument("invalid oblique router training shapes");
  }
  // Train uses each label as an index into leafStats, so a label equal to the class count would
  // already write out of bounds.
  for (arma::uword o = 0; o < y.n_rows; ++o) {
    if (arma::any(y.row(o) >= nClassesPerOutput[o])) throw std::invalid_argument("oblique router label out of range");
  }
}

void ObliqueClassificationDiscretizer::Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                                             const arma::Mat<unsigned long>& y,
                                             const std::vector<unsigned long>& nClassesPerOutput, unsigned long,
                                             double, unsigned long, unsigned long,
                                             const arma::Row<float>& sample_weights) {
  clearTrainedOutputs();
  checkTrainingArguments(X, features, y, nClassesPerOutput, sample_weights);
  // One more than the sides, because kMissingBin is 2 and indexes the same arrays.
  const unsigned long bins = kSides + 1;
  inSampleDiscretizations_.assign(bins, {});
  leafNumSamples_.assign(bins, 0);
  leafNodeWeights_.assign(bins, 0.0);
  // The template for one bin: a zeroed vector per output, as long as that output's class count.
  // For class counts {2, 3} each bin starts as {0, 0} and {0, 0, 0}.
  OutputStats zero;
  for (const unsigned long classes : nClassesPerOutput) zero.emplace_back(classes, 0.0);
  leafStats.assign(bins, zero);
  arma::Row<unsigned long> binOfColumn;
  // transform would demand a trained router, and trainingState is set only at the end. This call
  // also rejects a router row beyond X.
  transformColumns(X, binOfColumn);
  for (arma::uword i = 0; i < X.n_cols; ++i) {
    const unsigned long b = binOfColumn[i];
    // Counts stay unweighted while the other two totals use w: two samples weighing 0.5 and 2 in
    // one bin give a count of 2 and a weight of 2.5.
    const double w = sample_weights.is_empty() ? 1.0 : sample_weights[i];
    inSampleDiscretizations_[b].push_back(i);
    ++leafNumSamples_[b];
    leafNodeWeights_[b] += w;
    for (arma::uword o = 0; o < y.n_rows; ++o) leafStats[b][o][y(o, i)] += w;
  }
  numLeaves_ = kSides;
  trainingState = 1;
}

void ObliqueClassificationDiscretizer::transformColumns(const arma::Mat<float>& X,
                                                       arma::Row<unsigned long>& out) const {
  // binOfColumn indexes a raw pointer without a bounds check, so every row is compared with X once
  // here, before the loop.
  if (std::any_of(rows_.begin(), rows_.end(), [&X](unsigned long long row) { return row >= X.n_rows; })) {
    throw std::invalid_argument("oblique router row out of range for X");
  }
  out.set_size(X.n_cols);
  // A sum of exactly zero falls below: weights {0.5, -1}, bias -0.5 and values 3 and 1 give 1.5 -
  // 1 - 0.5 = 0, hence bin 0.
  for (arma::uword i = 0; i < X.n_cols; ++i) out[i] = binOfColumn(X.colptr(i));
}

void ObliqueClassificationDiscretizer::transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const {
  requireTrained();
  transformColumns(X, out);
}

unsigned long ObliqueClassificationDiscretizer::routeToBin(const std::vector<float>& featureValues) const {
  requireTrained();
  if (featureValues.size() != rows_.size()) {
    throw std::invalid_argument("oblique router values do not match its rows");
  }
  // The values are indexed by position, not by row of X: for rows {4, 9}, featureValues[1] belongs
  // to row 9.
  return binOf([&featureValues](std::size_t j) { return static_cast<double>(featureValues[j]); });
}
