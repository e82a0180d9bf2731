#pragma once

#include <deque>
#include <stdexcept>

#include "routers/builder/frontier.hpp"

namespace frontiers {

// Last in, first out: depth-first growth, the last child of a split first.
template <typename Candidate>
class Stack : public IFrontier<Candidate> {
 public:
  const Candidate& peek() const override {
    if (items_.empty()) throw std::out_of_range(kEmptyFrontierMessage);
    return items_.back();
  }
  void pop() override {
    if (items_.empty()) throw std::out_of_range(kEmptyFrontierMessage);
    items_.pop_back();
  }
  void push(const Candidate& candidate) override { items_.push_back(candidate); }
  unsigned long long size() const override { return items_.size(); }

 private:
  std::deque<Candidate> items_;  // back = most recently pushed
};

}  // namespace frontiers
