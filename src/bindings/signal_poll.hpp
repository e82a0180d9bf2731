#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

namespace lumard::bindings {

// Python runs signal handlers (Ctrl-C's raises KeyboardInterrupt) on the main
// thread only, and only with the interpreter lock. A refinement on the main
// thread takes the lock back when the engine asks whether to stop, at most
// once per interval, and runs them; what they raise stops the refinement and
// is raised once the engine has stopped.
class SignalPoll {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  // Whether a handler raised; called without the interpreter lock.
  bool operator()();

  // Raises what a handler raised; called with the interpreter lock.
  [[noreturn]] void raise();

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
  pybind11::object raised_;
};

}  // namespace lumard::bindings
