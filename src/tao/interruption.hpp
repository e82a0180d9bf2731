#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tao {

// Ends a refinement whose caller asked it to stop (RunOptions::interrupted).
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("tao::optimize: interrupted") {}
};

// Whether the caller of a refinement asked it to stop. Only the thread that
// made this object asks the caller's callback, which thus need not expect
// other threads; every thread sees the answer.
class Interruption {
 public:
  // `requested` empty: never interrupted.
  explicit Interruption(std::function<bool()> requested = {})
      : requested_(std::move(requested)), caller_(std::this_thread::get_id()) {}

  bool enabled() const { return static_cast<bool>(requested_); }

  // On the thread that made this object, asks the callback, until it once
  // says yes; elsewhere does nothing.
  void poll() {
    if (enabled() && !stop_ && std::this_thread::get_id() == caller_ && requested_()) stop_ = true;
  }

  // poll(), then throws Interrupted if the callback has said yes.
  void check() {
    poll();
    if (stop_) throw Interrupted();
  }

 private:
  const std::function<bool()> requested_;
  const std::thread::id caller_;
  std::atomic<bool> stop_{false};
};

}  // namespace tao
