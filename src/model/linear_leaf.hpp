#pragma once

#include <cstddef>
#include <vector>

// The model one output of a linear leaf predicts: intercept + sum_t
// weights[t] * x[columns[t]] for a sample whose value in X row r is x[r], a
// missing value (NaN, +-inf) standing for its column's mean over the rows the
// model was fitted on, as it did in the fit.
struct LinearTerms {
  std::vector<unsigned long long> columns;  // X rows read, increasing
  std::vector<double> weights;              // per column, in the input's own units; finite, non-zero
  std::vector<double> means;                // per column: its weighted mean over the fitted rows; finite
  std::vector<double> spreads;              // per column: its weighted standard deviation there; finite, > 0
  double intercept = 0.0;                   // finite

  // The prediction for the sample whose value in X row r is column[r]; the
  // terms are added in column order, in double.
  double valueAt(const float* column) const;

  bool operator==(const LinearTerms& other) const;
};

// A leaf's linear model, one LinearTerms per output; empty for a leaf that
// predicts a constant. Two leaves predict alike when their models are equal.
using LinearLeaf = std::vector<LinearTerms>;

// The weights of a leaf's model over all its outputs.
std::size_t termCount(const LinearLeaf& leaf);
