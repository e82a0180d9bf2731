#pragma once

#include <cstdint>
#include <type_traits>

#include "model/learning_criterion.hpp"
#include "routers/categorical/categorical_classification_discretizer.hpp"
#include "routers/oblique/oblique_classification_discretizer.hpp"
#include "routers/pair/pair_classification_discretizer.hpp"
#include "routers/regression/categorical_regression_discretizer.hpp"
#include "routers/regression/univariate_regression_discretizer.hpp"
#include "routers/univariate/univariate_classification_discretizer.hpp"

// The router classes a tree can hold, and one place that tells them apart:
// every reader that depends on a router's class (descriptions, the array
// view, compaction, copies) goes through visitRouter.
namespace lumard {

using GiniRouter = UnivariateClassificationDiscretizer<GiniSplitter>;
using EntropyRouter = UnivariateClassificationDiscretizer<EntropySplitter>;
using SquaredErrorRouter = UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
using AbsoluteErrorRouter = UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;

// The kinds of router as the array view numbers them; None for a leaf. The
// numbers are part of that view (LumardTrees._structure names them).
enum class RouterKind : std::int8_t { None = 0, Univariate = 1, Categorical = 2, Pair = 3, Oblique = 4, Unknown = 5 };

// The criterion a univariate router class splits by.
template <typename Univariate>
constexpr LearningCriterion splitterOf() {
  if constexpr (std::is_same_v<Univariate, GiniRouter>) return LearningCriterion::Gini;
  if constexpr (std::is_same_v<Univariate, EntropyRouter>) return LearningCriterion::Entropy;
  if constexpr (std::is_same_v<Univariate, SquaredErrorRouter>) return LearningCriterion::SquaredError;
  if constexpr (std::is_same_v<Univariate, AbsoluteErrorRouter>) return LearningCriterion::AbsoluteError;
}

template <typename Concrete>
constexpr RouterKind kindOf() {
  if constexpr (std::is_base_of_v<UnivariateThresholds, Concrete>) return RouterKind::Univariate;
  if constexpr (std::is_same_v<Concrete, CategoricalClassificationDiscretizer> ||
                std::is_same_v<Concrete, CategoricalRegressionDiscretizer>) {
    return RouterKind::Categorical;
  }
  if constexpr (std::is_same_v<Concrete, PairClassificationDiscretizer>) return RouterKind::Pair;
  if constexpr (std::is_same_v<Concrete, ObliqueClassificationDiscretizer>) return RouterKind::Oblique;
  if constexpr (std::is_same_v<Concrete, Router>) return RouterKind::Unknown;
}

// visit(concrete) with the router as its own class; visit(router) as a plain
// Router for a class not listed here. Every call of visit returns one type.
template <typename Visit>
decltype(auto) visitRouter(const Router& router, Visit&& visit) {
  if (const auto* r = dynamic_cast<const GiniRouter*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const EntropyRouter*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const SquaredErrorRouter*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const AbsoluteErrorRouter*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const CategoricalClassificationDiscretizer*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const CategoricalRegressionDiscretizer*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const PairClassificationDiscretizer*>(&router)) return visit(*r);
  if (const auto* r = dynamic_cast<const ObliqueClassificationDiscretizer*>(&router)) return visit(*r);
  return visit(router);
}

// The kind of a node's router; None without one.
inline RouterKind routerKindOf(const Router* router) {
  if (router == nullptr) return RouterKind::None;
  return visitRouter(*router, [](const auto& r) { return kindOf<std::decay_t<decltype(r)>>(); });
}

}  // namespace lumard
