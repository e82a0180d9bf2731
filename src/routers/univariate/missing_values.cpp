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

// Stable least-significant-digit radix sort on the 32-bit `key`, in digits of
// DigitBits bits. Small digits suit short lists: their bucket counts cost less.
template <int DigitBits, typename Item>
void radixSort(std::vector<Item>& items) {
  using Count = decltype(Item::position);  // positions and counts fit the same type
  constexpr std::uint32_t kBuckets = 1u << DigitBits;
  constexpr int kPasses = (32 + DigitBits - 1) / DigitBits;
  std::array<std::array<Count, kBuckets>, kPasses> counts{};
  for (const Item& item : items) {
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(item.key >> (pass * DigitBits)) & (kBuckets - 1)];
  }
  std::vector<Item> buffer(items.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    std::array<Count, kBuckets>& next = counts[pass];
    if (std::count(next.begin(), next.end(), items.size()) == 1) continue;  // one digit value: nothing moves
    Count offset = 0;
    for (Count& c : next) {
      const Count count = c;
      c = offset;
      offset += count;
    }
    for (const Item& item : items) buffer[next[(item.key >> (pass * DigitBits)) & (kBuckets - 1)]++] = item;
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
  // Each sort is the cheapest at its sizes (the radix sorts' bucket counts
  // dominate short lists); all give the order (value, position).
  constexpr std::size_t kByteRadixFrom = 192;
  constexpr std::size_t kWideRadixFrom = 2048;
  if (finite.size() >= kWideRadixFrom) {
    radixSort<11>(finite);
  } else if (finite.size() >= kByteRadixFrom) {
    radixSort<8>(finite);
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
