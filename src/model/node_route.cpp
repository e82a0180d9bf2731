/*
 * Turns one node's routing into plain pointers so that many samples can be routed cheaply. The
 * constructor picks the oblique column read or the threshold count only after checking that the
 * lookups stay within X and binToPartition. If a check fails, oblique_ and row_ stay null, and
 * binThroughNode and childThroughNode ask the node for each sample, so its exceptions still
 * appear. directOf holds the checks that need no X, which lets splitOf describe a split from the
 * node alone.
 */
#include "model/node_route.hpp"

#include <algorithm>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Scratch space of the routes that ask their node, one per thread.
std::vector<float>& routingBuffer() {
  // A buffer per thread lets threads route at the same time; its contents last only until that
  // thread routes its next sample.
  thread_local std::vector<float> buffer;
  return buffer;
}

}  // namespace

NodeRoute::NodeRoute(const ShapeFunctionNode& node, const arma::Mat<float>& X) : node_(&node), X_(&X) {
  if (const auto* oblique = dynamic_cast<const ObliqueClassificationDiscretizer*>(node.innerDiscretizer.get())) {
    // The node reads its routing features for the router: they must be the rows it reads, within X, and
    // every bin it gives needs a child.
    const std::vector<unsigned long long>& rows = oblique->rows();
    const bool everyBin = node.binToPartition.size() > ObliqueClassificationDiscretizer::kMissingBin;
    if (oblique->isTrained() && node.routingFeatures == rows && everyBin &&
        std::all_of(rows.begin(), rows.end(), [&X](unsigned long long row) { return row < X.n_rows; })) {
      oblique_ = oblique;
      numSamples_ = X.n_cols;
      binToPartition_ = node.binToPartition.data();
    }
    // An oblique router stops here even when a check failed, leaving its samples to the node.
    return;
  }
  const std::optional<Direct> direct = directOf(node);
  if (!direct || node.routingFeatures[0] >= X.n_rows) return;
  // Armadillo stores X column by column, so one row's values lie n_rows apart: with 3 rows, row 1
  // of sample 2 is element 1 + 2 * 3 = 7.
  row_ = X.memptr() + node.routingFeatures[0];
  stride_ = X.n_rows;
  numSamples_ = X.n_cols;
  thresholds_ = direct->thresholds->data();
  numThresholds_ = direct->thresholds->size();
  missingBin_ = direct->missingBin;
  binToPartition_ = node.binToPartition.data();
}

std::optional<NodeRoute::Direct> NodeRoute::directOf(const ShapeFunctionNode& node) {
  const auto* router = node.innerDiscretizer.get();
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(router);
  if (univariate == nullptr || !router->isTrained() || node.routingFeatures.size() != 1) return std::nullopt;
  const std::vector<double>& thresholds = univariate->thresholds();
  // NaN is ruled out first because its comparisons are all false, so is_sorted could accept a list
  // containing one.
  const bool ordered = std::none_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isnan(t); }) &&
                       std::is_sorted(thresholds.begin(), thresholds.end());
  // Finite values fall in bins 0 to thresholds.size(), the others in the last
  // bin the router keeps statistics for; each needs a child.
  const std::size_t missingBin = router->leafStats.size() - 1;
  const std::size_t bins = node.binToPartition.size();
  // Empty leafStats would wrap missingBin around, so that case is refused here. With 2 thresholds
  // and 4 leafStats entries, finite values take bins 0 to 2 and missingBin is 3, so binToPartition
  // needs at least 4 entries.
  if (!ordered || router->leafStats.empty() || missingBin >= bins || thresholds.size() >= bins) return std::nullopt;
  return Direct{&thresholds, missingBin};
}

// For thresholds {0.5, +inf}, 0.5 has none below it and takes bin 0, while 0.7 has one and takes
// bin 1. Entry 1 of binToPartition exists because directOf demands more entries than thresholds.
std::optional<NodeRoute::Split> NodeRoute::twoBinSplit(const double* thresholds, std::size_t numThresholds,
                                                       const unsigned long* binToPartition, unsigned long missingBin) {
  // Beyond the first threshold only +inf may follow: no finite value passes it.
  const bool twoBins = numThresholds == 1 || (numThresholds == 2 && thresholds[1] == kInfinity);
  if (!twoBins) return std::nullopt;
  return Split{thresholds[0], binToPartition[0], binToPartition[1], binToPartition[missingBin]};
}

std::optional<NodeRoute::Split> NodeRoute::split() const {
  if (row_ == nullptr) return std::nullopt;
  return twoBinSplit(thresholds_, numThresholds_, binToPartition_, missingBin_);
}

std::optional<NodeRoute::Split> NodeRoute::splitOf(const ShapeFunctionNode& node) {
  const std::optional<Direct> direct = directOf(node);
  if (!direct) return std::nullopt;
  return twoBinSplit(direct->thresholds->data(), direct->thresholds->size(), node.binToPartition.data(),
                     direct->missingBin);
}

// A sample beyond X skips the oblique read, which would take a column that does not exist, and
// reaches gatherRoutingFeatureValues, which throws.
unsigned long NodeRoute::binThroughNode(unsigned long long sample) const {
  if (oblique_ != nullptr && sample < numSamples_) return oblique_->binOfColumn(X_->colptr(sample));
  std::vector<float>& values = routingBuffer();
  node_->gatherRoutingFeatureValues(*X_, sample, values);
  return node_->innerDiscretizer->routeToBin(values);
}

unsigned long NodeRoute::childThroughNode(unsigned long long sample) const {
  if (oblique_ != nullptr && sample < numSamples_) return binToPartition_[oblique_->binOfColumn(X_->colptr(sample))];
  return node_->routeSample(*X_, sample, routingBuffer());
}

