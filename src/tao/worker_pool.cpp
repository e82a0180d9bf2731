#include "tao/worker_pool.hpp"

namespace tao {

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
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    stopAt_ = count;
    failure_.reset();
    // A batch of one task is not worth waking anybody for.
    if (count > 1 && !threads_.empty()) {
      ++batch_;
      busyWorkers_ = static_cast<unsigned>(threads_.size());
    }
  }
  if (count > 1) wake_.notify_all();
  drain();
  std::unique_lock<std::mutex> lock(mutex_);
  if (count > 1) idle_.wait(lock, [this] { return busyWorkers_ == 0; });
  task_ = nullptr;
  return std::move(failure_);
}

void WorkerPool::drain() {
  while (true) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= count_ || i >= stopAt_) return;
    try {
      (*task_)(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_ || i < failure_->index) failure_ = Failure{i, std::current_exception()};
      skipFrom(i + 1);
    }
  }
}

void WorkerPool::skipFrom(std::size_t index) {
  std::size_t current = stopAt_.load();
  while (index < current && !stopAt_.compare_exchange_weak(current, index)) {
  }
}

void WorkerPool::workerLoop() {
  unsigned long long seen = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
    }
    drain();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--busyWorkers_ == 0) idle_.notify_one();
  }
}

}  // namespace tao
