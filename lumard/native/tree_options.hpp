#pragma once

#include <vector>

#include "model/lumard_tree.hpp"

namespace lumard {

// How a tree is grown: the tree's own stopping rules and the growth limits of
// every router it trains.
struct TreeOptions {
  LearningCriterion criterion = LearningCriterion::Gini;
  unsigned long maxDepth = 0;  // 0 = no limit
  unsigned long minSamplesSplit = 2;
  unsigned long minSamplesLeaf = 1;
  double minImpurityDecrease = 0.0;
  // Every child keeps at least this share of the total training weight, as in scikit-learn's trees.
  double minWeightFractionLeaf = 0.0;
  unsigned long maxLeafNodes = 0;  // 0 = no limit; otherwise best-first growth
  InnerParams router;              // router growth limits; pairCandidateCount = k
  // Column groups of X that form one categorical (one-hot) feature each.
  std::vector<std::vector<unsigned long long>> categoricalGroups;
};

// The logical features of data with `nFeatures` columns: every column outside
// the categorical groups as a numeric feature, every group as a categorical
// one, ordered by their first column.
std::vector<FeatureInfo> logicalFeatures(unsigned long long nFeatures,
                                         const std::vector<std::vector<unsigned long long>>& categoricalGroups);

}  // namespace lumard
