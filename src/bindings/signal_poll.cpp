#include "bindings/signal_poll.hpp"

namespace lumard::bindings {

namespace py = pybind11;

bool SignalPoll::operator()() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + kInterval;
  const py::gil_scoped_acquire acquired;
  if (PyErr_CheckSignals() == 0) return false;
  raised_ = py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
  return true;
}

void SignalPoll::raise() {
  PyErr_SetRaisedException(raised_.release().ptr());
  throw py::error_already_set();
}

}  // namespace lumard::bindings
