#include "bindings/tree_guard.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>

namespace lumard::bindings {

void TreeGuard::acquire(bool write) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (write && (writer_ == me || reads(me))) {
    throw std::runtime_error(
        "the tree is in use further up this thread (a refinement, or a signal handler run during one); it cannot "
        "be changed until that use ends");
  }
  if (tryTake(write, me)) return;
  if (write) ++waitingWriters_;
  lock.unlock();
  // The interpreter lock is given up only while mutex_ is not held, and taken
  // back only once mutex_ is released again: a thread holding the one never
  // waits for the other.
  const pybind11::gil_scoped_release released;
  lock.lock();
  released_.wait(lock, [&] { return tryTake(write, me); });
  if (write) --waitingWriters_;
  lock.unlock();
}

bool TreeGuard::tryTake(bool write, std::thread::id me) {
  if (write) {
    if (writer_ != std::thread::id() || !readers_.empty()) return false;
    writer_ = me;
    return true;
  }
  // A thread that already holds the tree reads on at once: making it wait
  // behind a writer that waits for it would never end.
  const bool holds = writer_ == me || reads(me);
  if (!holds && (writer_ != std::thread::id() || waitingWriters_ > 0)) return false;
  readers_.push_back(me);
  return true;
}

void TreeGuard::release(bool write) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (write) {
      writer_ = std::thread::id();
      ++changes_;
    } else {
      readers_.erase(std::find(readers_.begin(), readers_.end(), std::this_thread::get_id()));
    }
  }
  released_.notify_all();
}

std::uint64_t TreeGuard::changes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

bool TreeGuard::reads(std::thread::id thread) const {
  return std::find(readers_.begin(), readers_.end(), thread) != readers_.end();
}

}  // namespace lumard::bindings
