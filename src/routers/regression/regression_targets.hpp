#pragma once

#include <vector>

#include <armadillo>

inline constexpr const char* kNonFiniteTargetsMessage = "targets must be finite";

// Float targets of a univariate router: their check, their statistics (per
// output the moments Σ w·t and Σ w·t², in that order) and the splitter that
// searches them.
class RegressionTargets {
 public:
  using OutputStats = std::vector<std::vector<double>>;  // [output] -> {Σ w·t, Σ w·t²}

  // Throws std::invalid_argument when a target is NaN or infinite: one such
  // target would poison every sum it enters.
  void check(const arma::Mat<float>& y) const;

  // Two zeros per output.
  OutputStats makeEmptyStats(const arma::Mat<float>& y) const;

  // Adds sample `column` with weight `weight` to the moments of every output.
  void add(OutputStats& stats, const arma::Mat<float>& y, arma::uword column, double weight) const {
    for (arma::uword k = 0; k < y.n_rows; ++k) {
      const double t = y(k, column);
      const double wt = weight * t;
      stats[k][0] += wt;
      stats[k][1] += wt * t;
    }
  }

  // A splitter over the finite samples in training order.
  template <typename SplitterT>
  SplitterT makeSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Mat<float>& y) const {
    return SplitterT(values, weights, y);
  }
};
