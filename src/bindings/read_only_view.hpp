#pragma once

#include <pybind11/numpy.h>

#include <armadillo>

// Both extension modules hand NumPy buffers to code that only reads them, so
// read-only buffers (memory maps, arrays joblib shares between processes) are
// bound as well as writeable ones.
namespace lumard::bindings {

template <typename T>
using CArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

// A C-contiguous buffer of rows * columns values, read as the column-major
// rows x columns matrix without copying (a (samples, features) array is the
// features x samples matrix); the matrix is const so that nothing writes
// through it.
template <typename T>
const arma::Mat<T> readOnlyView(const CArray<T>& array, arma::uword rows, arma::uword columns) {
  return arma::Mat<T>(const_cast<T*>(array.data()), rows, columns, false, true);
}

}  // namespace lumard::bindings
