#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace oblique {

// A 128-bit digest of bytes: two independent 64-bit streams over them
// (multiply-xorshift mixing with different seeds and multipliers), so that a
// collision needs both to collide at once.
class Digest {
 public:
  void add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, bytes - i);
    mix(tail ^ (static_cast<std::uint64_t>(bytes - i) << 56));
    mix(static_cast<std::uint64_t>(bytes));
  }

  std::pair<std::uint64_t, std::uint64_t> value() const { return {finish(first_), finish(second_)}; }

 private:
  static std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  }

  void mix(std::uint64_t word) {
    first_ = (first_ ^ word) * 0x9e3779b97f4a7c15ULL;
    first_ ^= first_ >> 29;
    second_ = (second_ + word) * 0xbf58476d1ce4e5b9ULL;
    second_ ^= second_ >> 31;
  }

  std::uint64_t first_ = 0x243f6a8885a308d3ULL;
  std::uint64_t second_ = 0x13198a2e03707344ULL;
};

}  // namespace oblique
