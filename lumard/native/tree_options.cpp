/*
 * Merges column groups and the columns left over into one feature list, whose order also settles
 * ties between equally good splits.
 */
#include "tree_options.hpp"

#include <algorithm>

namespace lumard {

std::vector<FeatureInfo> logicalFeatures(unsigned long long nFeatures,
                                         const std::vector<std::vector<unsigned long long>>& categoricalGroups) {
  std::vector<bool> grouped(nFeatures, false);
  std::vector<FeatureInfo> features;
  for (const auto& group : categoricalGroups) {
    // A column at or beyond nFeatures makes at() throw std::out_of_range.
    for (const unsigned long long column : group) grouped.at(column) = true;
    features.push_back({DiscretizerInputKind::Categorical, arma::Col<unsigned long long>(group)});
  }
  for (unsigned long long column = 0; column < nFeatures; ++column) {
    if (!grouped[column]) features.push_back({DiscretizerInputKind::Numeric, {column}});
  }
  // Four columns with the group {1, 2} give 0, {1, 2}, 3. A group needs a first column to be
  // sorted by.
  std::stable_sort(features.begin(), features.end(),
                   [](const FeatureInfo& a, const FeatureInfo& b) { return a.columns(0) < b.columns(0); });
  return features;
}

}  // namespace lumard
