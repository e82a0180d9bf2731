#pragma once

#include <algorithm>
#include <chrono>

// Wall-clock helpers shared by the timing programs.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of `repeats` runs of `f`, in seconds.
template <typename F>
double bestOf(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, secondsSince(start));
  }
  return best;
}
