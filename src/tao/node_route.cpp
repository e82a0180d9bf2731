#include "tao/node_route.hpp"

#include <algorithm>

namespace tao {

namespace {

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

unsigned long NodeRoute::binThroughNode(unsigned long long sample) const {
  std::vector<float>& values = routingBuffer();
  node_->gatherRoutingFeatureValues(*X_, sample, values);
  return node_->innerDiscretizer->routeToBin(values);
}

unsigned long NodeRoute::childThroughNode(unsigned long long sample) const {
  return node_->routeSample(*X_, sample, routingBuffer());
}

}  // namespace tao
