#include "tao/worker_pool.hpp"

#include <algorithm>

namespace tao {

namespace {

// Rounds of polling before a thread sleeps: a batch usually follows the
// previous one within microseconds, and waking a sleeping thread takes longer.
constexpr int kPollsBeforeSleep = 4000;

// Ranges of a batch per thread: a few more than one, so that a thread that
// falls behind (another process took its core) holds up less of the batch.
constexpr std::size_t kRangesPerThread = 4;

}  // namespace

// One batch of tasks. Indices are claimed in increasing order; every index
// below `count` is counted in `settled` once it has run or been skipped.
struct WorkerPool::Batch {
  Batch(const std::function<void(std::size_t)>& task, std::size_t count) : task(task), count(count), stopAt(count) {}

  const std::function<void(std::size_t)>& task;
  const std::size_t count;
  std::atomic<std::size_t> next{0};
  // Tasks at or beyond a failed index need not run: their outcome is discarded.
  std::atomic<std::size_t> stopAt;
  std::atomic<std::size_t> settled{0};
  std::mutex mutex;
  std::condition_variable allSettled;
  std::optional<Failure> failure;  // guarded by mutex
};

WorkerPool::WorkerPool(unsigned nJobs, std::function<bool()> interrupted)
    : own_(std::make_unique<Interruption>(std::move(interrupted))), interruption_(own_.get()) {
  for (unsigned j = 1; j < nJobs; ++j) threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::forEach(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (const std::optional<Failure> failure = run(count, task)) std::rethrow_exception(failure->error);
}

std::size_t WorkerPool::rangeCount(std::size_t count, std::size_t minPerRange) const {
  if (size() == 1) return 1;
  return std::max<std::size_t>(1, std::min<std::size_t>(kRangesPerThread * size(), count / minPerRange));
}

void WorkerPool::forEachRange(std::size_t count, std::size_t ranges,
                              const std::function<void(std::size_t, std::size_t, std::size_t)>& task) {
  forEach(ranges, [&](std::size_t r) { task(r, count * r / ranges, count * (r + 1) / ranges); });
}

std::optional<WorkerPool::Failure> WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  const auto batch = std::make_shared<Batch>(task, count);
  // A batch of one task is not worth handing out.
  if (count > 1 && !threads_.empty()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      current_ = batch;
      ++generation_;
    }
    wake_.notify_all();
  }
  drain(*batch);
  awaitSettled(*batch);
  return std::move(batch->failure);
}

void WorkerPool::awaitSettled(Batch& batch) {
  const auto settled = [&] { return batch.settled == batch.count; };
  for (int poll = 0; poll < kPollsBeforeSleep && !settled(); ++poll) std::this_thread::yield();
  std::unique_lock<std::mutex> lock(batch.mutex);
  if (!interruption_->enabled()) {
    batch.allSettled.wait(lock, settled);
    return;
  }
  while (!batch.allSettled.wait_for(lock, kInterruptPollInterval, settled)) {
    // The callback may take a while (the caller's own locks): the threads
    // that finish meanwhile must not wait for it.
    lock.unlock();
    interruption_->poll();
    lock.lock();
  }
}

void WorkerPool::drain(Batch& batch) {
  while (true) {
    const std::size_t i = batch.next.fetch_add(1);
    if (i >= batch.count) return;
    if (i < batch.stopAt) {
      try {
        batch.task(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(batch.mutex);
        if (!batch.failure || i < batch.failure->index) batch.failure = Failure{i, std::current_exception()};
        std::size_t current = batch.stopAt;
        while (i + 1 < current && !batch.stopAt.compare_exchange_weak(current, i + 1)) {
        }
      }
    }
    if (batch.settled.fetch_add(1) + 1 == batch.count) {
      const std::lock_guard<std::mutex> lock(batch.mutex);
      batch.allSettled.notify_all();
    }
  }
}

void WorkerPool::workerLoop() {
  unsigned long long seen = 0;
  while (true) {
    for (int poll = 0; poll < kPollsBeforeSleep && generation_ == seen && !stopping_; ++poll) {
      std::this_thread::yield();
    }
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      batch = current_;
    }
    drain(*batch);
  }
}

}  // namespace tao
