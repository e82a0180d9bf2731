#pragma once

#include <vector>

#include <armadillo>

// Training rows in increasing value order with the class matrix beside them;
// splitters borrow these, so the data outlives every splitter made from it.
struct SortedTrainingData {
  SortedTrainingData(std::vector<float> values, std::vector<unsigned long> classes,
                     std::vector<float> weights = {}, unsigned long nClasses = 2)
      : values(values), weights(weights.empty() ? arma::Row<float>(values.size(), arma::fill::ones) : weights),
        y(arma::Row<unsigned long>(classes)), nClassesPerOutput{nClasses} {}

  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Mat<unsigned long> y;
  std::vector<unsigned long> nClassesPerOutput;
};
