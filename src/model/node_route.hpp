#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include <armadillo>

#include "model/shape_function_node.hpp"
#include "model/univariate_thresholds.hpp"
#include "routers/oblique/oblique_classification_discretizer.hpp"

// How one internal node routes a sample, read off the node once so that a
// loop over many samples routes without value vectors or virtual calls. A
// trained univariate router becomes a count of its thresholds below the
// sample's value in its row of X; a trained oblique router reads the
// sample's column of X itself. Any other router, and any node whose plain
// routing could fail, is asked through the node itself: a route always gives
// what the node gives, failures included.
//
// A route holds pointers into the node, its router and X: it is valid until
// one of them changes.
class NodeRoute {
 public:
  NodeRoute() = default;
  NodeRoute(const ShapeFunctionNode& node, const arma::Mat<float>& X);

  // node.innerDiscretizer->routeToBin(node.gatherRoutingFeatureValues(X, sample)).
  unsigned long bin(unsigned long long sample) const {
    return direct(sample) ? binOfValue(row_[sample * stride_]) : binThroughNode(sample);
  }
  // node.routeSample(X, sample, buffer): the bin's child position, which
  // callers check against the node's number of children.
  unsigned long child(unsigned long long sample) const {
    return direct(sample) ? binToPartition_[binOfValue(value(sample))] : childThroughNode(sample);
  }

  // Whether `sample` is routed on its value in one row of X, value(sample),
  // rather than through the node.
  bool direct(unsigned long long sample) const { return row_ != nullptr && sample < numSamples_; }
  float value(unsigned long long sample) const { return row_[sample * stride_]; }

  // A direct route whose finite values fall in two bins: a finite value goes
  // to child position `above` when it is greater than `threshold` and to
  // `below` otherwise, a non-finite one to `missing`.
  struct Split {
    double threshold;
    unsigned long below;
    unsigned long above;
    unsigned long missing;
  };
  std::optional<Split> split() const;
  // The split of a route of `node` on any X that holds its row: what
  // split() gives for such a route.
  static std::optional<Split> splitOf(const ShapeFunctionNode& node);

 private:
  // What a node that routes directly on one row reads: its router's
  // thresholds and the bin of non-finite values.
  struct Direct {
    const std::vector<double>* thresholds;
    unsigned long missingBin;
  };
  static std::optional<Direct> directOf(const ShapeFunctionNode& node);
  static std::optional<Split> twoBinSplit(const double* thresholds, std::size_t numThresholds,
                                          const unsigned long* binToPartition, unsigned long missingBin);

  unsigned long binOfValue(double value) const {
    return std::isfinite(value) ? UnivariateThresholds::finiteBin(thresholds_, numThresholds_, value) : missingBin_;
  }
  unsigned long binThroughNode(unsigned long long sample) const;
  unsigned long childThroughNode(unsigned long long sample) const;

  const ShapeFunctionNode* node_ = nullptr;
  const arma::Mat<float>* X_ = nullptr;
  // The node's router when it is an oblique one that reads X directly; null otherwise.
  const ObliqueClassificationDiscretizer* oblique_ = nullptr;
  // Direct routing only: X(row, s) is row_[s * stride_]; null when the node is asked.
  const float* row_ = nullptr;
  arma::uword stride_ = 0;
  arma::uword numSamples_ = 0;  // direct and oblique routing: X's columns
  const double* thresholds_ = nullptr;
  std::size_t numThresholds_ = 0;
  unsigned long missingBin_ = 0;                  // the bin of non-finite values
  const unsigned long* binToPartition_ = nullptr;  // every bin the router gives has an entry
};

