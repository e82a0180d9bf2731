#pragma once

#include <cstdint>

// What a router (or a whole tree) is fitted to minimise. The numbering is part
// of the stored tree layout; 3 is deliberately unused.
enum class LearningCriterion : std::int32_t {
  Entropy = 0,
  Gini = 1,
  SquaredError = 2,
  AbsoluteError = 4,
};
