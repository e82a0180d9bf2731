#include "model/node_route.hpp"

#include <algorithm>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Scratch space of the routes that ask their node, one per thread.
std::vector<float>& routingBuffer() {
  thread_local std::vector<float> buffer;
  return buffer;
}

}  // namespace

NodeRoute::NodeRoute(const ShapeFunctionNode& node, const arma::Mat<float>& X) : node_(&node), X_(&X) {
  const auto* router = node.innerDiscretizer.get();
  const auto* univariate = dynamic_cast<const UnivariateThresholds*>(router);
  if (univariate == nullptr || !router->isTrained() || node.routingFeatures.size() != 1 ||
      node.routingFeatures[0] >= X.n_rows) {
    return;
  }
  const std::vector<double>& thresholds = univariate->thresholds();
  const bool ordered = std::none_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isnan(t); }) &&
                       std::is_sorted(thresholds.begin(), thresholds.end());
  // Finite values fall in bins 0 to thresholds.size(), the others in the last
  // bin the router keeps statistics for; each needs a child.
  const std::size_t missingBin = router->leafStats.size() - 1;
  const std::size_t bins = node.binToPartition.size();
  if (!ordered || router->leafStats.empty() || missingBin >= bins || thresholds.size() >= bins) return;
  row_ = X.memptr() + node.routingFeatures[0];
  stride_ = X.n_rows;
  numSamples_ = X.n_cols;
  thresholds_ = thresholds.data();
  numThresholds_ = thresholds.size();
  missingBin_ = missingBin;
  binToPartition_ = node.binToPartition.data();
}

std::optional<NodeRoute::Split> NodeRoute::split() const {
  // Beyond the first threshold only +inf may follow: no finite value passes it.
  const bool twoBins = numThresholds_ == 1 || (numThresholds_ == 2 && thresholds_[1] == kInfinity);
  if (row_ == nullptr || !twoBins) return std::nullopt;
  return Split{thresholds_[0], binToPartition_[0], binToPartition_[1], binToPartition_[missingBin_]};
}

unsigned long NodeRoute::binThroughNode(unsigned long long sample) const {
  std::vector<float>& values = routingBuffer();
  node_->gatherRoutingFeatureValues(*X_, sample, values);
  return node_->innerDiscretizer->routeToBin(values);
}

unsigned long NodeRoute::childThroughNode(unsigned long long sample) const {
  return node_->routeSample(*X_, sample, routingBuffer());
}

