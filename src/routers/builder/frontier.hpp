#pragma once

namespace frontiers {

// The candidate nodes of a growing tree that may still be split. The order in
// which they come out decides the order of growth. Candidates are stored by value.
template <typename Candidate>
class IFrontier {
 public:
  virtual ~IFrontier() = default;
  // The candidate `pop` would remove; valid until the next push or pop.
  // Throws std::out_of_range on an empty frontier.
  virtual const Candidate& peek() const = 0;
  // Throws std::out_of_range on an empty frontier.
  virtual void pop() = 0;
  virtual void push(const Candidate& candidate) = 0;
  virtual unsigned long long size() const = 0;
  virtual bool empty() const { return size() == 0; }
};

inline constexpr const char* kEmptyFrontierMessage = "frontier is empty";

}  // namespace frontiers
