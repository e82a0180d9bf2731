#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/message_of.hpp"
#include "tao/interruption.hpp"
#include "tao/worker_pool.hpp"

namespace {

TEST(WorkerPool, TwoJobsRunTwoTasksAtOnce) {
  tao::WorkerPool workers(2);
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    workers.forEach(2, [&](std::size_t) {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      if (started == 2) ++met;
    });
    EXPECT_EQ(met, 2) << "round " << round;  // each task saw the other one running
  }
}

TEST(WorkerPool, ResultsAreConsumedInIndexOrderForAnyNumberOfJobs) {
  for (const unsigned jobs : {1u, 2u, 3u}) {
    tao::WorkerPool workers(jobs);
    EXPECT_EQ(workers.size(), jobs);
    std::vector<std::size_t> consumed;
    workers.forEachInOrder(
        50, [](std::size_t i) { return i * i; },
        [&](std::size_t i, std::size_t square) {
          EXPECT_EQ(square, i * i);
          consumed.push_back(i);
        });
    std::vector<std::size_t> expected(50);
    for (std::size_t i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(consumed, expected) << jobs << " jobs";
  }
}

// Whatever the threads, the caller sees the exception a serial run would
// throw first, and nothing after it is consumed.
TEST(WorkerPool, TheFirstFailureByIndexReachesTheCaller) {
  for (const unsigned jobs : {1u, 2u}) {
    tao::WorkerPool workers(jobs);
    const auto failAt = [](std::size_t i) {
      if (i == 7 || i == 30) throw std::runtime_error("task " + std::to_string(i));
    };
    EXPECT_EQ(messageOf([&] { workers.forEach(40, failAt); }), "task 7");

    std::vector<std::size_t> consumed;
    const std::string message = messageOf([&] {
      workers.forEachInOrder(
          40,
          [&](std::size_t i) {
            failAt(i);
            return i;
          },
          [&](std::size_t i, std::size_t) {
            if (i == 5) throw std::invalid_argument("consume 5");
            consumed.push_back(i);
          });
    });
    EXPECT_EQ(message, "consume 5");
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    workers.forEach(3, [](std::size_t) {});  // the pool still works
  }
}

// A task that only ends when interrupted ends on whichever thread runs it:
// the caller asks before its own tasks and while it waits for the other
// thread's. Only the caller is asked, and the pool stays interrupted.
TEST(WorkerPool, TasksStopOnAnyThreadOnceTheCallerIsInterrupted) {
  for (const unsigned jobs : {1u, 2u}) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> asked{0};
    std::atomic<bool> askedElsewhere{false};
    tao::WorkerPool workers(jobs, [&] {
      if (std::this_thread::get_id() != caller) askedElsewhere = true;
      return ++asked == 3;
    });
    const auto runUntilInterrupted = [&](std::size_t task) {
      while (task == 1) {
        workers.checkInterrupted();
        std::this_thread::yield();
      }
    };
    EXPECT_THROW(workers.forEach(2, runUntilInterrupted), tao::Interrupted) << jobs << " jobs";
    EXPECT_FALSE(askedElsewhere);
    EXPECT_THROW(workers.checkInterrupted(), tao::Interrupted);
  }
}

}  // namespace
