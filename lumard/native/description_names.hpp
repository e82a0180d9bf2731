#pragma once

#include <optional>
#include <string>

#include "model/feature_info.hpp"
#include "model/learning_criterion.hpp"

// The words a tree description uses for criteria and feature kinds. Writing
// and reading share them, so a description always reads back.
namespace lumard {

// "entropy", "gini", "squared_error", "absolute_error"; "unknown" for any other value.
const char* criterionName(LearningCriterion criterion);
// The criterion called `name`; none for a word criterionName never writes.
std::optional<LearningCriterion> criterionNamed(const std::string& name);

// "numeric" or "categorical"; every kind other than Categorical reads as numeric.
const char* inputKindName(DiscretizerInputKind kind);
std::optional<DiscretizerInputKind> inputKindNamed(const std::string& name);

}  // namespace lumard
