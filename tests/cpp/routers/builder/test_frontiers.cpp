/*
 * Checks two frontiers that hold the open nodes of a growing tree: the stack returns the newest
 * entry whatever its key, the heap an entry with the largest key. Small cases push keys whose
 * index serves as id, drain the frontier and compare the exact order of the ids, ties included.
 * Two seeded random tests then mix pushes and pops and hold the heap against a plain list and
 * against the standard heap algorithms. Both rely on `below`, the strict key order that also ranks
 * NaNs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "routers/builder/heap.hpp"
#include "routers/builder/stack.hpp"

namespace {

struct Entry {
  double improvement = 0.0;
  int id = 0;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the id before each pop, because the pop takes away the entry that peek shows. The frontier
// is empty afterwards.
template <typename Frontier>
std::vector<int> drain(Frontier& frontier) {
  std::vector<int> ids;
  while (!frontier.empty()) {
    ids.push_back(frontier.peek().id);
    frontier.pop();
  }
  return ids;
}

// The position of a key becomes the id of its entry, so the returned ids tell equal keys apart.
// The size check is an EXPECT since ASSERT works only in functions that return void.
template <typename Frontier>
std::vector<int> pushAllThenDrain(const std::vector<double>& keys) {
  Frontier frontier;
  for (std::size_t i = 0; i < keys.size(); ++i) frontier.push({keys[i], static_cast<int>(i)});
  EXPECT_EQ(frontier.size(), keys.size());
  return drain(frontier);
}

TEST(Stack, LastPushedComesOutFirst) {
  EXPECT_EQ(pushAllThenDrain<frontiers::Stack<Entry>>({0.1, 0.9, 0.5}), (std::vector<int>{2, 1, 0}));
}

// Runs through the interface pointer, so both implementations must throw the same exception type
// on an empty frontier.
TEST(Frontiers, EmptyFrontierRefusesPeekAndPop) {
  frontiers::Stack<Entry> stack;
  frontiers::Heap<Entry> heap;
  for (frontiers::IFrontier<Entry>* frontier : std::vector<frontiers::IFrontier<Entry>*>{&stack, &heap}) {
    EXPECT_TRUE(frontier->empty());
    EXPECT_THROW(frontier->peek(), std::out_of_range);
    EXPECT_THROW(frontier->pop(), std::out_of_range);
  }
}

// Hand-worked sift moves: on equal keys the right child rises when the top is
// removed, so four equal entries come out as 0, 2, 1, 3.
struct HeapOrderCase {
  std::vector<double> keys;
  std::vector<int> popOrder;
};

class HeapOrder : public ::testing::TestWithParam<HeapOrderCase> {};

TEST_P(HeapOrder, PopsInDocumentedOrder) {
  EXPECT_EQ(pushAllThenDrain<frontiers::Heap<Entry>>(GetParam().keys), GetParam().popOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Heap, HeapOrder,
    ::testing::Values(HeapOrderCase{{0.1, 0.9, 0.5}, {1, 2, 0}},
                      HeapOrderCase{{1, 1, 1}, {0, 1, 2}},
                      HeapOrderCase{{1, 1, 1, 1}, {0, 2, 1, 3}},
                      HeapOrderCase{{1, 1, 1, 1, 1}, {0, 2, 4, 1, 3}},
                      HeapOrderCase{{0.0, -0.0}, {0, 1}},  // +0 and -0 are equal keys
                      HeapOrderCase{{-0.0, 0.0}, {0, 1}},
                      // -NaN below -inf, +NaN above +inf
                      HeapOrderCase{{-kInf, -kNaN, kNaN, kInf, 0.0}, {2, 3, 4, 0, 1}},
                      HeapOrderCase{{kNaN, kNaN, 5.0}, {0, 1, 2}}));

// Both entries get id 0, so that only the keys can decide the comparison.
bool below(double a, double b) { return frontiers::Heap<Entry>::below({a, 0}, {b, 0}); }

TEST(Heap, KeyOrderPlacesSignedNaNsOutsideTheNumbers) {
  EXPECT_TRUE(below(-kNaN, -kInf));
  EXPECT_TRUE(below(kInf, kNaN));
  EXPECT_TRUE(below(-kNaN, kNaN));
  EXPECT_FALSE(below(kNaN, kNaN));
  EXPECT_FALSE(below(-kNaN, -kNaN));
  EXPECT_FALSE(below(-0.0, 0.0));
  EXPECT_FALSE(below(0.0, -0.0));
  EXPECT_TRUE(below(1.0, 2.0));
}

// Six draws in ten give a special value; the others give one of the seven multiples of 0.25 from
// -0.75 to 0.75.
double randomKey(std::mt19937& rng) {
  static const std::vector<double> specials = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN};
  std::uniform_int_distribution<int> pick(0, 9);
  const int k = pick(rng);
  if (k < 6) return specials[k];
  return std::uniform_int_distribution<int>(-3, 3)(rng) * 0.25;  // many equal keys
}

// Interleaved pushes and pops on keys with many ties, NaNs of both signs and
// signed zeros: every pop yields a maximum of the entries present.
TEST(Heap, PopAlwaysYieldsAMaximum) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    frontiers::Heap<Entry> heap;
    std::vector<Entry> present;
    for (int step = 0; step < 60; ++step) {
      // Two draws in three push, so the heap tends to grow during a round; an empty one is always
      // pushed to. The step number is the id and thus unique within the round.
      if (present.empty() || std::uniform_int_distribution<int>(0, 2)(rng) > 0) {
        const Entry e{randomKey(rng), step};
        heap.push(e);
        present.push_back(e);
        continue;
      }
      // Copied, because the entry is still needed after the pop.
      const Entry top = heap.peek();
      heap.pop();
      const auto it = std::find_if(present.begin(), present.end(), [&](const Entry& e) { return e.id == top.id; });
      ASSERT_NE(it, present.end());
      present.erase(it);
      // Ties are allowed: no remaining entry may rank above the popped one, but several may equal
      // it.
      for (const Entry& e : present) ASSERT_FALSE(frontiers::Heap<Entry>::below(top, e));
      ASSERT_EQ(heap.size(), present.size());
    }
  }
}

#if defined(__GLIBCXX__)
// libstdc++'s heap algorithms make the same sift moves, which gives an
// independent account of which of several equal keys comes out first.
TEST(Heap, EqualKeysComeOutAsLibstdcxxHeapAlgorithms) {
  std::mt19937 rng(11);
  const auto less = [](const Entry& a, const Entry& b) { return frontiers::Heap<Entry>::below(a, b); };
  for (int round = 0; round < 200; ++round) {
    frontiers::Heap<Entry> heap;
    std::vector<Entry> reference;
    for (int step = 0; step < 80; ++step) {
      if (reference.empty() || std::uniform_int_distribution<int>(0, 2)(rng) > 0) {
        const Entry e{randomKey(rng), step};
        heap.push(e);
        reference.push_back(e);
        std::push_heap(reference.begin(), reference.end(), less);
      } else {
        // Comparing ids rather than keys exposes a different choice among equal keys. It has to
        // happen before both sides remove their top.
        ASSERT_EQ(heap.peek().id, reference.front().id);
        heap.pop();
        // pop_heap only moves the maximum to the back; pop_back then removes it.
        std::pop_heap(reference.begin(), reference.end(), less);
        reference.pop_back();
      }
    }
  }
}
#endif

}  // namespace
