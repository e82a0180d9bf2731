#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumard::bindings {

// Keeps what changes a native tree (a refinement, a fit or a restore swapping
// in a new tree) from running while anything else reads or changes it. Readers
// share the tree; a writer has it alone, and a waiting writer goes before
// readers that arrive after it. A thread that has to wait does so without the
// interpreter lock, so the thread that holds the tree can take that lock
// meanwhile (a refinement does, to look for Ctrl-C) and finish.
//
// The thread that writes may read too: a refinement's own argument checks read
// the tree, and so may a signal handler that runs between two nodes, when the
// tree is whole. A thread that already reads or writes the tree and asks to
// write is refused with std::runtime_error, since it would wait for itself.
//
// Used with the interpreter lock held.
class TreeGuard {
 public:
  // Use of the tree for as long as it lives: shared when reading, alone when writing.
  template <bool kWrite>
  class Use {
   public:
    explicit Use(TreeGuard& guard) : guard_(guard) { guard_.acquire(kWrite); }
    ~Use() { guard_.release(kWrite); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    TreeGuard& guard_;
  };
  using Reading = Use<false>;
  using Writing = Use<true>;

  // How many writers have held the tree: whatever was read from it while
  // this count stays the same still describes it.
  std::uint64_t changes() const;

 private:
  void acquire(bool write);
  void release(bool write);
  // Takes the tree for `me` if nothing stands in the way; called with mutex_ held.
  bool tryTake(bool write, std::thread::id me);
  bool reads(std::thread::id thread) const;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id writer_;               // std::thread::id() when no thread writes
  std::vector<std::thread::id> readers_;  // one entry per Reading alive, the writer's own included
  std::size_t waitingWriters_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace lumard::bindings
