#include "routers/univariate/missing_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace missing_values {

namespace {

// A finite value as an unsigned key whose order is the value order, with
// +0 and -0 equal; ties are kept in position order by the sorts below.
// Positions are 32-bit where they fit, which halves the sort's memory.
template <typename Position>
struct Keyed {
  std::uint32_t key;
  Position position;
};

std::uint32_t orderKey(float value) {
  std::uint32_t bits = 0;
  if (value != 0.0f) std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Stable least-significant-digit radix sort on `key`, three 11-bit digits.
template <typename Item>
void radixSort(std::vector<Item>& items) {
  constexpr int kDigitBits = 11;
  constexpr std::uint32_t kBuckets = 1u << kDigitBits;
  constexpr int kPasses = 3;
  std::array<std::vector<std::size_t>, kPasses> counts;
  for (auto& c : counts) c.assign(kBuckets, 0);
  for (const Item& item : items) {
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(item.key >> (pass * kDigitBits)) & (kBuckets - 1)];
  }
  std::vector<Item> buffer(items.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<std::size_t>& next = counts[pass];
    if (std::count(next.begin(), next.end(), items.size()) == 1) continue;  // one digit value: nothing moves
    std::size_t offset = 0;
    for (std::size_t& c : next) {
      const std::size_t count = c;
      c = offset;
      offset += count;
    }
    for (const Item& item : items) buffer[next[(item.key >> (pass * kDigitBits)) & (kBuckets - 1)]++] = item;
    items.swap(buffer);
  }
}

template <typename Position>
std::pair<arma::Col<unsigned long long>, unsigned long long> sortFiniteFirst(const arma::Row<float>& values) {
  using Item = Keyed<Position>;
  const arma::uword n = values.n_elem;
  std::vector<Item> finite;
  finite.reserve(n);
  for (arma::uword i = 0; i < n; ++i) {
    if (std::isfinite(values[i])) finite.push_back({orderKey(values[i]), static_cast<Position>(i)});
  }
  // Below a few hundred values the comparison sort is the cheaper one (the
  // radix sort's bucket counts dominate there); both give the order (value,
  // position).
  constexpr std::size_t kRadixFrom = 256;
  if (finite.size() >= kRadixFrom) {
    radixSort(finite);
  } else {
    std::sort(finite.begin(), finite.end(), [](const Item& a, const Item& b) {
      return a.key < b.key || (a.key == b.key && a.position < b.position);
    });
  }

  arma::Col<unsigned long long> order(n);
  arma::uword next = 0;
  for (const Item& item : finite) order[next++] = item.position;
  for (arma::uword i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) order[next++] = i;
  }
  return {std::move(order), finite.size()};
}

}  // namespace

std::pair<arma::Col<unsigned long long>, unsigned long long> sort_index_finite_first(
    const arma::Row<float>& values) {
  if (values.n_elem <= std::numeric_limits<std::uint32_t>::max()) return sortFiniteFirst<std::uint32_t>(values);
  return sortFiniteFirst<unsigned long long>(values);
}

}  // namespace missing_values
