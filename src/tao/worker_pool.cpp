#include "tao/worker_pool.hpp"

namespace tao {

namespace {

// Rounds of polling before a thread sleeps: a batch usually follows the
// previous one within microseconds, and waking a sleeping thread takes longer.
constexpr int kPollsBeforeSleep = 4000;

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

WorkerPool::WorkerPool(unsigned nJobs) {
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
  for (int poll = 0; poll < kPollsBeforeSleep && batch->settled < count; ++poll) std::this_thread::yield();
  std::unique_lock<std::mutex> lock(batch->mutex);
  batch->allSettled.wait(lock, [&] { return batch->settled == count; });
  return std::move(batch->failure);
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
