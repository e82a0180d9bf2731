#pragma once

#include <memory>
#include <string>
#include <vector>

#include "description_value.hpp"
#include "model/feature_info.hpp"
#include "model/inner_discretizer.hpp"

namespace lumard {

// A router rebuilt from its description, trained.
struct RestoredRouter {
  std::shared_ptr<Router> router;
  // The rows of X it reads, in the order its routeToBin expects their values.
  std::vector<unsigned long long> rows;
};

// Rebuilds the router that describeRouter described, with the values that
// define how it routes and its per-bin outputs. The samples of each bin are
// not described and come back as empty lists, one per bin. Refuses (with
// std::invalid_argument naming the entry) anything that could make routing
// fail or read out of bounds: rows of X at or beyond nFeatures, thresholds
// that are not strictly increasing up to +infinity, per-bin lists that do not
// have one entry per bin, node links that do not point to a later node, bins
// beyond the router's bin count, hyperplanes with a row twice or a weight,
// spread or bias that is not a usable number.
RestoredRouter restoreRouter(const DescriptionValue& description, unsigned long long nFeatures);

// The router a save and load of `router` gives: the same routing and per-bin
// outputs, and an empty list of training samples per bin. A router of a class
// descriptions do not know is shared, not copied; none gives none.
std::shared_ptr<Router> loadedCopy(const std::shared_ptr<Router>& router);

// A logical feature as describeFeatureInfo wrote it: a numeric one has exactly
// one column, a categorical one at least one; every column is below nFeatures.
FeatureInfo restoreFeatureInfo(const DescriptionValue& description, unsigned long long nFeatures);

// A row of X below nFeatures, and a list of them.
unsigned long long restoreRow(const DescriptionValue& description, unsigned long long nFeatures);
std::vector<unsigned long long> restoreRows(const DescriptionValue& description, unsigned long long nFeatures);
// The same, strictly increasing; a row out of order fails with "expected <what> in increasing order".
std::vector<unsigned long long> restoreIncreasingRows(const DescriptionValue& description, unsigned long long nFeatures,
                                                      const char* what);

// One number per row of a weighted sum of `rows` rows, each meeting `valid`;
// the first that does not fails with `expected`.
template <typename Valid>
std::vector<double> restorePerRow(const DescriptionValue& description, std::size_t rows, Valid valid,
                                  const char* expected) {
  std::vector<double> values = description.asNumbersWhere(valid, expected);
  if (values.size() != rows) description.fail("expected one entry per row (" + std::to_string(rows) + ")");
  return values;
}

}  // namespace lumard
