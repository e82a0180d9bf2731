// Times WaveletTreeMAE: construction over 1,000,000 weighted targets and
// 1,000,000 weighted-median queries on random ranges, once with nearly all
// targets distinct and once with few distinct targets.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <armadillo>

#include "routers/regression/wavelet_tree.hpp"

namespace {

constexpr std::int32_t kElements = 1000000;
constexpr int kQueries = 1000000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Targets, weights and ranges all come from the caller's generator, which is taken by reference.
// The second call in main therefore continues where the first stopped, and swapping the calls
// changes the data of both.
template <typename Draw>
void run(const char* label, Draw draw, std::mt19937& gen) {
  arma::Row<float> targets(kElements);
  arma::Row<float> weights(kElements);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f);
  for (std::int32_t k = 0; k < kElements; ++k) {
    targets[k] = draw(gen);
    weights[k] = weight(gen);
  }

  // Both bounds are inclusive, so the upper one must be kElements - 1 to stay a valid position.
  std::uniform_int_distribution<std::int32_t> position(0, kElements - 1);
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges(kQueries);
  for (auto& range : ranges) {
    range = {position(gen), position(gen)};
    // Ordering the two ends gives first <= second; equal ends are kept.
    if (range.first > range.second) std::swap(range.first, range.second);
  }

  // The ranges are drawn before either clock starts, so random number generation is in neither
  // time.
  const Clock::time_point built = Clock::now();
  const WaveletTreeMAE tree(targets, weights);
  const double buildSeconds = secondsSince(built);

  const Clock::time_point queried = Clock::now();
  // Summing and printing the results keeps the optimiser from discarding the queries.
  double checksum = 0.0;
  for (const auto& range : ranges) checksum += tree.quantileStatsForMedian(range.first, range.second).mae;
  const double querySeconds = secondsSince(queried);

  // The factor 1e6 turns seconds into microseconds: 0.5 s for 1,000,000 queries prints as 0.50
  // us/query.
  std::printf("%-22s n=%d sigma=%d build %.3f s, %d quantileStatsForMedian %.3f s (%.2f us/query), checksum %.6g\n",
              label, kElements, tree.distinctCount, buildSeconds, kQueries, querySeconds,
              1e6 * querySeconds / kQueries, checksum);
}

}  // namespace

int main() {
  std::mt19937 gen(12345);
  std::normal_distribution<float> continuous(0.0f, 100.0f);
  run("many distinct targets", [&](std::mt19937& g) { return continuous(g); }, gen);
  // Both ends are inclusive, which gives 16 levels.
  std::uniform_int_distribution<int> level(0, 15);
  run("16 distinct targets", [&](std::mt19937& g) { return static_cast<float>(level(g)); }, gen);
  return 0;
}
