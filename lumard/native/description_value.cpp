#include "description_value.hpp"

#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace lumard {

// Borrowing adds a reference of its own, so the borrowed entries that operator[] and at pass in
// stay alive with this object.
DescriptionValue::DescriptionValue(py::handle value, std::string place)
    : value_(py::reinterpret_borrow<py::object>(value)), place_(std::move(place)) {}

void DescriptionValue::fail(const std::string& problem) const {
  throw std::invalid_argument("tree description: " + place_ + ": " + problem);
}

void DescriptionValue::requireBelow(unsigned long long value, unsigned long long bound, const char* what) const {
  if (value >= bound) fail(std::to_string(value) + " is not below the " + what + " (" + std::to_string(bound) + ")");
}

DescriptionValue DescriptionValue::operator[](const char* key) const {
  if (!PyDict_Check(value_.ptr())) fail("expected a dict");
  // The root has an empty place, so its keys get no leading dot: "nodes", then "nodes[3]", then
  // "nodes[3].router".
  const std::string place = place_.empty() ? key : place_ + "." + key;
  PyObject* entry = PyDict_GetItemString(value_.ptr(), key);  // borrowed
  if (entry == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    // Thrown directly because fail would name this dict rather than the missing key.
    throw std::invalid_argument("tree description: " + place + ": missing");
  }
  return DescriptionValue(entry, place);
}

bool DescriptionValue::has(const char* key) const {
  if (!PyDict_Check(value_.ptr())) fail("expected a dict");
  PyObject* entry = PyDict_GetItemString(value_.ptr(), key);  // borrowed
  if (entry == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return entry != nullptr;
}

std::size_t DescriptionValue::size() const {
  if (!PyList_Check(value_.ptr()) && !PyTuple_Check(value_.ptr())) fail("expected a list");
  return static_cast<std::size_t>(PySequence_Size(value_.ptr()));
}

DescriptionValue DescriptionValue::at(std::size_t position) const {
  // size() also refuses anything but a list or tuple, which the unchecked item macros below depend
  // on.
  if (position >= size()) fail("expected more than " + std::to_string(position) + " entries");
  PyObject* entry = PyList_Check(value_.ptr()) ? PyList_GET_ITEM(value_.ptr(), position)
                                               : PyTuple_GET_ITEM(value_.ptr(), position);  // borrowed
  return DescriptionValue(entry, place_ + "[" + std::to_string(position) + "]");
}

bool DescriptionValue::isNone() const { return value_.is_none(); }

bool DescriptionValue::asBool() const {
  if (!PyBool_Check(value_.ptr())) fail("expected true or false");
  return value_.ptr() == Py_True;
}

unsigned long long DescriptionValue::asIndex() const {
  // Booleans are integers to Python, but never what a description means here.
  if (PyBool_Check(value_.ptr()) || !PyIndex_Check(value_.ptr())) fail("expected a non-negative integer");
  // PyNumber_Index returns a new reference, so it is stolen, not borrowed. It also accepts integer
  // types other than int, such as NumPy's.
  const py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(value_.ptr()));
  if (!integer) throw py::error_already_set();
  const unsigned long long result = PyLong_AsUnsignedLongLong(integer.ptr());
  // The error value of the conversion equals 2^64 - 1, a valid result, so only the pending error
  // tells them apart. Negative integers end here too.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    fail("expected a non-negative integer below 2^64");
  }
  return result;
}

double DescriptionValue::asNumber() const {
  PyObject* value = value_.ptr();
  if (PyBool_Check(value) || !PyNumber_Check(value)) fail("expected a number");
  const double result = PyFloat_AsDouble(value);
  // A failed conversion returns -1.0, also a valid number, so the pending error decides. Complex
  // numbers pass PyNumber_Check and are refused here, as are integers too large for a double.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    fail("expected a number");
  }
  return result;
}

std::string DescriptionValue::asString() const {
  if (!PyUnicode_Check(value_.ptr())) fail("expected a string");
  return value_.cast<std::string>();
}

std::vector<unsigned long long> DescriptionValue::asIndices() const {
  return asList([](const DescriptionValue& entry) { return entry.asIndex(); });
}

std::vector<double> DescriptionValue::asNumbers() const {
  return asList([](const DescriptionValue& entry) { return entry.asNumber(); });
}

std::vector<std::vector<double>> DescriptionValue::asNumberTable() const {
  return asList([](const DescriptionValue& entry) { return entry.asNumbers(); });
}

}  // namespace lumard
