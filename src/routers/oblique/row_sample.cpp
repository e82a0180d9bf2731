#include "routers/oblique/row_sample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "routers/oblique/digest.hpp"
#include "routers/oblique/logistic_problem.hpp"

namespace oblique {

namespace {

// A stratum gets at least 1 / kSmallestShare of the sample.
constexpr std::size_t kSmallestShare = 10;

// splitmix64: a small generator whose stream is the same with every compiler
// and standard library, unlike the distributions of <random>.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in [0, n).
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

 private:
  std::uint64_t state_;
};

struct Drawn {
  std::size_t row;
  double weight;
};

double totalOf(const std::vector<std::size_t>& rows, const std::vector<double>& weight) {
  double total = 0.0;
  for (const std::size_t i : rows) total += weight[i];
  return total;
}

// Moves the rows that weigh at least the stratum's weight per draw into
// `drawn`, with their own weight, until none is left; each taken row lowers
// the weight per draw of the others. Returns the slots left.
std::size_t takeHeavyRows(std::vector<std::size_t>& rows, const std::vector<double>& weight, std::size_t slots,
                          std::vector<Drawn>& drawn) {
  while (slots > 0 && !rows.empty()) {
    const double perDraw = totalOf(rows, weight) / static_cast<double>(slots);
    const auto light = std::stable_partition(rows.begin(), rows.end(),
                                             [&](std::size_t i) { return weight[i] >= perDraw; });
    // At most `slots` rows can weigh perDraw each; rounding aside.
    const std::size_t heavy = std::min<std::size_t>(light - rows.begin(), slots);
    if (heavy == 0) break;
    for (auto i = rows.begin(); i != rows.begin() + heavy; ++i) drawn.push_back({*i, weight[*i]});
    rows.erase(rows.begin(), rows.begin() + heavy);
    slots -= heavy;
  }
  return slots;
}

// `slots` of the stratum's `rows` (positive weights), drawn with probability
// proportional to weight; see stratifiedRowSample.
void drawStratum(std::vector<std::size_t> rows, const std::vector<double>& weight, std::size_t slots,
                 Generator& generator, std::vector<Drawn>& drawn) {
  slots = takeHeavyRows(rows, weight, slots, drawn);
  if (slots == 0 || rows.empty()) return;
  for (std::size_t t = rows.size() - 1; t > 0; --t) std::swap(rows[t], rows[generator.below(t + 1)]);
  const double total = totalOf(rows, weight);
  const double step = total / static_cast<double>(slots);
  // Every row weighs less than a step, so none holds two points.
  double point = generator.uniform() * step;
  double cumulative = 0.0;
  const std::size_t first = drawn.size();
  for (std::size_t t = 0; t < rows.size() && drawn.size() - first < slots; ++t) {
    cumulative += weight[rows[t]];
    if (cumulative <= point) continue;
    drawn.push_back({rows[t], 0.0});
    point += step;
  }
  // Rounding may leave the last point past the end: the drawn rows share the
  // stratum's weight whatever their number.
  const double each = total / static_cast<double>(drawn.size() - first);
  for (std::size_t k = first; k < drawn.size(); ++k) drawn[k].weight = each;
}

// Each stratum's share of `count`: in proportion to its weight, at least a
// tenth of `count`, at most its rows; `count` is less than the rows of both.
std::array<std::size_t, 2> allocate(const std::array<std::vector<std::size_t>, 2>& members,
                                    const std::array<double, 2>& totals, std::size_t count) {
  std::array<std::size_t, 2> smallest{};
  const std::size_t floor = std::max<std::size_t>(1, count / kSmallestShare);
  for (int s = 0; s < 2; ++s) smallest[s] = std::min(members[s].size(), floor);
  const double share = totals[1] / (totals[0] + totals[1]);
  std::size_t second = static_cast<std::size_t>(std::llround(share * static_cast<double>(count)));
  second = std::min(std::clamp(second, smallest[1], members[1].size()), count - smallest[0]);
  const std::size_t first = std::min(members[0].size(), count - second);
  second = std::min(members[1].size(), count - first);
  return {first, second};
}

std::uint64_t seedOf(const arma::Row<unsigned long>& labels, const arma::Row<float>& weights) {
  Digest digest;
  digest.add(labels.memptr(), sizeof(unsigned long) * labels.n_elem);
  digest.add(weights.memptr(), sizeof(float) * weights.n_elem);
  const auto [first, second] = digest.value();
  return first ^ second;
}

}  // namespace

RowSample stratifiedRowSample(const arma::Row<unsigned long>& labels, const arma::Row<float>& weights,
                              std::size_t count) {
  if (count < 2) throw std::invalid_argument("stratifiedRowSample: a sample holds at least 2 rows");
  if (!weights.is_empty() && weights.n_elem != labels.n_elem) {
    throw std::invalid_argument("stratifiedRowSample: one weight per row expected");
  }
  const std::vector<double> weight = normalisedWeights(weights, labels.n_elem);
  std::array<std::vector<std::size_t>, 2> members;
  std::array<double, 2> totals{};
  for (arma::uword i = 0; i < labels.n_elem; ++i) {
    if (labels[i] > 1) throw std::invalid_argument("stratifiedRowSample: labels must be 0 or 1");
    if (!(weight[i] > 0.0)) continue;
    members[labels[i]].push_back(i);
    totals[labels[i]] += weight[i];
  }
  std::vector<Drawn> drawn;
  if (members[0].size() + members[1].size() <= count) {
    for (const auto& stratum : members) {
      for (const std::size_t i : stratum) drawn.push_back({i, weight[i]});
    }
  } else {
    Generator generator(seedOf(labels, weights));
    const std::array<std::size_t, 2> slots = allocate(members, totals, count);
    for (int s = 0; s < 2; ++s) drawStratum(members[s], weight, slots[s], generator, drawn);
  }
  std::sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.row < b.row; });
  RowSample sample{arma::uvec(drawn.size()), arma::Row<float>(drawn.size())};
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    sample.rows[k] = drawn[k].row;
    sample.weights[k] = static_cast<float>(drawn[k].weight);
  }
  return sample;
}

}  // namespace oblique
