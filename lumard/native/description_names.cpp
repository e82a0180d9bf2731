/*
 * Translates criteria and feature kinds to and from their words, scanning one table in both
 * directions for criteria and comparing directly for kinds.
 */
#include "description_names.hpp"

#include <array>
#include <utility>

namespace lumard {

namespace {

// A new criterion needs a row here and a larger array size. Without it criterionName writes
// "unknown", which criterionNamed answers with nullopt.
constexpr std::array<std::pair<LearningCriterion, const char*>, 4> kCriterionNames{{
    {LearningCriterion::Entropy, "entropy"},
    {LearningCriterion::Gini, "gini"},
    {LearningCriterion::SquaredError, "squared_error"},
    {LearningCriterion::AbsoluteError, "absolute_error"},
}};

}  // namespace

const char* criterionName(LearningCriterion criterion) {
  for (const auto& [value, name] : kCriterionNames) {
    if (value == criterion) return name;
  }
  return "unknown";
}

std::optional<LearningCriterion> criterionNamed(const std::string& name) {
  for (const auto& [value, word] : kCriterionNames) {
    if (name == word) return value;
  }
  return std::nullopt;
}

const char* inputKindName(DiscretizerInputKind kind) {
  return kind == DiscretizerInputKind::Categorical ? "categorical" : "numeric";
}

// The match is exact, so "Numeric" gives nullopt.
std::optional<DiscretizerInputKind> inputKindNamed(const std::string& name) {
  if (name == "numeric") return DiscretizerInputKind::Numeric;
  if (name == "categorical") return DiscretizerInputKind::Categorical;
  return std::nullopt;
}

}  // namespace lumard
