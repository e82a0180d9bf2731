#include "routers/univariate/missing_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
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
// DigitBits bits, that writes the positions in sorted order to `positions`.
// Small digits suit short lists: their bucket counts cost less. `items` is
// left in an unspecified order.
template <int DigitBits, typename Item>
void radixSort(std::vector<Item>& items, unsigned long long* positions) {
  using Count = decltype(Item::position);  // positions and counts fit the same type
  constexpr std::uint32_t kBuckets = 1u << DigitBits;
  constexpr int kPasses = (32 + DigitBits - 1) / DigitBits;
  const std::size_t n = items.size();
  std::array<std::array<Count, kBuckets>, kPasses> counts{};
  for (const Item& item : items) {
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(item.key >> (pass * DigitBits)) & (kBuckets - 1)];
  }
  std::vector<int> moving;  // passes with more than one digit value; the others move nothing
  for (int pass = 0; pass < kPasses; ++pass) {
    if (std::count(counts[pass].begin(), counts[pass].end(), n) == 0) moving.push_back(pass);
  }
  std::unique_ptr<Item[]> spare(moving.size() > 1 ? new Item[n] : nullptr);  // left uninitialised
  Item* from = items.data();
  Item* to = spare.get();
  for (std::size_t m = 0; m < moving.size(); ++m) {
    const int shift = moving[m] * DigitBits;
    std::array<Count, kBuckets>& next = counts[moving[m]];
    Count offset = 0;
    for (Count& c : next) {
      const Count count = c;
      c = offset;
      offset += count;
    }
    if (m + 1 == moving.size()) {  // the last pass writes the positions alone
      for (std::size_t i = 0; i < n; ++i) positions[next[(from[i].key >> shift) & (kBuckets - 1)]++] = from[i].position;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) to[next[(from[i].key >> shift) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  for (std::size_t i = 0; i < n; ++i) positions[i] = from[i].position;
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
  arma::Col<unsigned long long> order(n);
  if (finite.size() >= kWideRadixFrom) {
    radixSort<11>(finite, order.memptr());
  } else if (finite.size() >= kByteRadixFrom) {
    radixSort<8>(finite, order.memptr());
  } else {
    std::sort(finite.begin(), finite.end(), [](const Item& a, const Item& b) {
      return a.key < b.key || (a.key == b.key && a.position < b.position);
    });
    for (std::size_t i = 0; i < finite.size(); ++i) order[i] = finite[i].position;
  }
  arma::uword next = finite.size();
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
