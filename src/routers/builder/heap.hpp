#pragma once

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "routers/builder/frontier.hpp"

namespace frontiers {

// Max-heap on `improvement`: best-first growth. Equal keys have no secondary
// order; the sift moves below are kept exactly so that the order in which
// equal candidates come out is reproducible (on equal keys the right child
// moves up when the top is removed).
template <typename Candidate>
class Heap : public IFrontier<Candidate> {
 public:
  const Candidate& peek() const override {
    if (items_.empty()) throw std::out_of_range(kEmptyFrontierMessage);
    return items_.front();
  }

  void push(const Candidate& candidate) override {
    items_.push_back(candidate);
    const long long last = static_cast<long long>(items_.size()) - 1;
    Candidate value = std::move(items_[last]);
    siftUp(last, std::move(value));
  }

  void pop() override {
    if (items_.empty()) throw std::out_of_range(kEmptyFrontierMessage);
    const long long n = static_cast<long long>(items_.size());
    Candidate value = std::move(items_[n - 1]);
    if (n > 1) items_[n - 1] = std::move(items_[0]);
    // Sift a hole from the top down to a leaf of the first m entries, always
    // following the larger child (the right one on equal keys), then let the
    // old last entry rise from there.
    const long long m = n - 1;
    long long hole = 0;
    long long child = 0;
    while (child < (m - 1) / 2) {
      child = 2 * (child + 1);
      if (below(items_[child], items_[child - 1])) --child;
      items_[hole] = std::move(items_[child]);
      hole = child;
    }
    if (m % 2 == 0 && child == (m - 2) / 2) {
      child = 2 * child + 1;
      items_[hole] = std::move(items_[child]);
      hole = child;
    }
    siftUp(hole, std::move(value));
    items_.pop_back();
  }

  unsigned long long size() const override { return items_.size(); }

  // Strict order on keys: a NaN with its sign bit set is below every number,
  // one without above every number; NaNs of one sign are equal, as are +0 and -0.
  static bool below(const Candidate& a, const Candidate& b) {
    const int rankA = nanRank(a.improvement);
    const int rankB = nanRank(b.improvement);
    if (rankA != rankB) return rankA < rankB;
    return rankA == 0 && a.improvement < b.improvement;
  }

 private:
  static int nanRank(double key) {
    if (!std::isnan(key)) return 0;
    return std::signbit(key) ? -1 : 1;
  }

  // Moves every parent that is below `value` one level down, starting at
  // `hole`, and stores `value` in the hole that is left.
  void siftUp(long long hole, Candidate&& value) {
    while (hole > 0) {
      const long long parent = (hole - 1) / 2;
      if (!below(items_[parent], value)) break;
      items_[hole] = std::move(items_[parent]);
      hole = parent;
    }
    items_[hole] = std::move(value);
  }

  std::vector<Candidate> items_;  // a complete binary tree; children of i at 2i + 1 and 2i + 2
};

}  // namespace frontiers
