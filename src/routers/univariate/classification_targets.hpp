#pragma once

#include <vector>

#include <armadillo>

inline constexpr const char* kClassCountLengthMessage = "nClassesPerOutput length must equal y.n_rows";
inline constexpr const char* kClassOutOfRangeMessage = "class label out of range for nClassesPerOutput";

// Class-number targets of a univariate router: their checks, their
// statistics (per output, the summed weight of each class) and the splitter
// that searches them. Borrows the class counts.
class ClassificationTargets {
 public:
  using OutputStats = std::vector<std::vector<double>>;  // [output][class] -> summed weight

  explicit ClassificationTargets(const std::vector<unsigned long>& nClassesPerOutput)
      : nClassesPerOutput_(nClassesPerOutput) {}

  // Throws std::invalid_argument unless `y` has one row per class count and
  // every class number is below its output's count; histograms are indexed by
  // class number, so nothing may be counted before this passes.
  void check(const arma::Mat<unsigned long>& y) const;

  OutputStats makeEmptyStats(const arma::Mat<unsigned long>& y) const;

  // Adds `weight` to the class of every output of sample `column`.
  void add(OutputStats& stats, const arma::Mat<unsigned long>& y, arma::uword column, double weight) const {
    for (arma::uword k = 0; k < y.n_rows; ++k) stats[k][y(k, column)] += weight;
  }

  // A splitter over the finite samples in training order, whose labels are
  // some of those that passed check().
  template <typename SplitterT>
  SplitterT makeSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Mat<unsigned long>& y) const {
    return SplitterT(values, weights, y, nClassesPerOutput_, typename SplitterT::CheckedLabels{});
  }

 private:
  const std::vector<unsigned long>& nClassesPerOutput_;
};
