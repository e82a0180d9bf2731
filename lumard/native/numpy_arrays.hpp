#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <vector>

namespace lumard {

// A 1-D NumPy array holding a copy of `values`.
template <typename T>
pybind11::array_t<T> asArray(const std::vector<T>& values) {
  pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

}  // namespace lumard
