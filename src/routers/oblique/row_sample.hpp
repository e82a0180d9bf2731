#pragma once

#include <cstddef>

#include <armadillo>

namespace oblique {

// Some rows of a two-label problem, weighted so that they stand in for all of
// them when an L1 path is fitted on a large node.
struct RowSample {
  arma::uvec rows;          // indices into the problem's rows, increasing
  arma::Row<float> weights;  // per sampled row, > 0
};

// A sample of `count` rows (>= 2) of the problem whose rows carry `labels` (0
// or 1) and `weights` (empty: all equal), weighed as normalisedWeights does;
// rows without positive weight are never drawn, and all the others are
// returned, with their weights, when they are no more than `count`.
//
// Strata are the two labels. Each gets a share of `count` in proportion to its
// weight, but at least a tenth of `count` (or all its rows, if fewer), so that a
// rare label is still seen. Inside a stratum, rows are drawn without
// replacement with probability proportional to their weight: a row weighing
// at least the stratum's weight per draw is taken for sure with its own
// weight, and the others by a systematic sample over their cumulative weight,
// in an order shuffled first, each drawn row weighing the same. So every
// stratum keeps the total weight it has in the problem, heavy rows keep
// theirs, and no order of the rows (sorted by a feature, periodic) lines up
// with the draws. The draw is seeded by a digest of the labels and weights:
// the same problem always gives the same sample.
RowSample stratifiedRowSample(const arma::Row<unsigned long>& labels, const arma::Row<float>& weights,
                              std::size_t count);

}  // namespace oblique
