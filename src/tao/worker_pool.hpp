#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tao/interruption.hpp"

namespace tao {

// A fixed set of threads that share batches of independent tasks with the
// thread that hands them out. With one job no thread is ever started and
// every task runs on the caller, in order.
//
// Whatever the number of threads, a batch ends as if its tasks had run one
// after the other in index order: when tasks throw, the exception of the
// lowest index reaches the caller, and results combined through
// forEachInOrder are combined in index order. Tasks must not use the pool
// themselves, except for checkInterrupted; a task that needs a pool of its
// own takes a serial part of this one (serialPart), which starts no thread
// and shares this pool's interruption.
//
// A refinement that is interrupted stops handing out work: a task that calls
// checkInterrupted throws Interrupted once the caller's callback said stop,
// and tasks after a failed one never start. The callback is asked on the
// thread that made the pool only: before the tasks it runs, and, while it
// waits for the other threads, every kInterruptPollInterval, so that tasks
// on those threads see the answer.
class WorkerPool {
 public:
  static constexpr std::chrono::milliseconds kInterruptPollInterval{20};

  // nJobs >= 1 threads work on each batch, the caller included. `interrupted`
  // (empty: never) says whether the caller asks the work to stop.
  explicit WorkerPool(unsigned nJobs, std::function<bool()> interrupted = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // A pool of one thread, the caller, for one task of this pool's batch:
  // it is interrupted when this pool is.
  WorkerPool serialPart() { return WorkerPool(*interruption_); }

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }
  // Whether this is a serial part of a larger pool, whose other threads may
  // be at work meanwhile.
  bool isPart() const { return own_ == nullptr; }

  // Throws Interrupted once the caller asked the work to stop; on the thread
  // that made the pool, asks the caller first. Any thread may call it.
  void checkInterrupted() { interruption_->check(); }

  // Runs task(i) for every i < count and returns when all have ended.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& task);

  // How many consecutive ranges forEachRange cuts `count` items into: one
  // on a single thread, else a few per thread of at least `minPerRange`
  // items each (and always at least one range).
  std::size_t rangeCount(std::size_t count, std::size_t minPerRange) const;

  // Runs task(r, begin, end) for the `ranges` consecutive ranges [begin,
  // end) that cover [0, count) in order. Each range is one task, so a failure
  // reaches the caller as a loop over all items in order would meet it first,
  // provided each task stops at its own first failure.
  void forEachRange(std::size_t count, std::size_t ranges,
                    const std::function<void(std::size_t, std::size_t, std::size_t)>& task);

  // Runs produce(i) for every i < count in parallel and hands each result to
  // consume(i, result) in increasing i, one call at a time. A result waits
  // until all lower indices are consumed, so only the results of tasks that
  // finished early are held at once.
  template <typename Produce, typename Consume>
  void forEachInOrder(std::size_t count, Produce&& produce, Consume&& consume);

 private:
  // The lowest failing index of a batch and its exception.
  struct Failure {
    std::size_t index;
    std::exception_ptr error;
  };
  struct Batch;

  explicit WorkerPool(Interruption& shared) : interruption_(&shared) {}

  // Runs the batch and returns its first failure by index, if any, instead of throwing.
  std::optional<Failure> run(std::size_t count, const std::function<void(std::size_t)>& task);
  // Claims and runs tasks of `batch` until none is left.
  static void drain(Batch& batch);
  void workerLoop();

  // Waits until every task of `batch` has settled.
  void awaitSettled(Batch& batch);

  std::unique_ptr<Interruption> own_;  // none for a serial part
  Interruption* interruption_;         // own_, or the whole pool's
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a batch is ready, or the pool stops
  // The latest batch. A worker that wakes after its batch has ended finds
  // nothing left to claim in it, so a batch never waits for sleeping workers.
  std::shared_ptr<Batch> current_;               // guarded by mutex_
  std::atomic<unsigned long long> generation_{0};  // counts batches handed out
  std::atomic<bool> stopping_{false};
};

template <typename Produce, typename Consume>
void WorkerPool::forEachInOrder(std::size_t count, Produce&& produce, Consume&& consume) {
  using Result = decltype(produce(std::size_t{0}));
  std::vector<std::optional<Result>> ready(count);
  std::mutex orderMutex;
  std::size_t nextToConsume = 0;
  std::optional<Failure> consumeFailure;
  const std::optional<Failure> produceFailure = run(count, [&](std::size_t i) {
    Result result = produce(i);
    const std::lock_guard<std::mutex> lock(orderMutex);
    ready[i].emplace(std::move(result));
    while (!consumeFailure && nextToConsume < count && ready[nextToConsume]) {
      const std::size_t j = nextToConsume;
      try {
        consume(j, std::move(*ready[j]));
      } catch (...) {
        consumeFailure = Failure{j, std::current_exception()};
      }
      ready[j].reset();
      ++nextToConsume;
    }
  });
  // Consumption stops before a failed produce, so a consume failure always
  // has the lower index when both exist. (Tasks after a failed consume still
  // run; their results are dropped.)
  if (consumeFailure) std::rethrow_exception(consumeFailure->error);
  if (produceFailure) std::rethrow_exception(produceFailure->error);
}

}  // namespace tao
