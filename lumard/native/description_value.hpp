#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumard {

// One entry of a tree description (the plain Python data of to_dict: dicts,
// lists or tuples, numbers, strings, None) together with its place in the
// description, such as "nodes[3].router.thresholds[1]". Every accessor checks
// the entry's type and throws std::invalid_argument naming the place when it
// is not what a description holds there, so a malformed description never
// reaches the native tree.
class DescriptionValue {
 public:
  DescriptionValue(pybind11::handle value, std::string place);

  // The entry `key` of a dict; a missing key is refused.
  DescriptionValue operator[](const char* key) const;
  // Whether a dict has the entry `key`, for entries that descriptions of earlier versions lack.
  bool has(const char* key) const;
  // Entry `position` of a list; position < size().
  DescriptionValue at(std::size_t position) const;
  // The length of a list.
  std::size_t size() const;
  bool isNone() const;

  bool asBool() const;
  // A non-negative integer below 2^64.
  unsigned long long asIndex() const;
  // Any real number, the non-finite ones included.
  double asNumber() const;
  std::string asString() const;

  // A list whose entries `read(entry)` turns into values.
  template <typename Read>
  auto asList(Read read) const {
    std::vector<decltype(read(at(0)))> values;
    const std::size_t n = size();
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(read(at(i)));
    return values;
  }
  std::vector<unsigned long long> asIndices() const;
  std::vector<double> asNumbers() const;
  // A list of numbers each meeting `valid`; the first that does not fails
  // with `expected`.
  template <typename Valid>
  std::vector<double> asNumbersWhere(Valid valid, const char* expected) const {
    std::vector<double> values = asNumbers();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!valid(values[i])) at(i).fail(expected);
    }
    return values;
  }
  // A list of lists of numbers.
  std::vector<std::vector<double>> asNumberTable() const;

  // Fails unless value < bound; `what` names the bound.
  void requireBelow(unsigned long long value, unsigned long long bound, const char* what) const;
  // Throws std::invalid_argument("tree description: <place>: <problem>").
  [[noreturn]] void fail(const std::string& problem) const;

 private:
  pybind11::object value_;
  std::string place_;
};

}  // namespace lumard
