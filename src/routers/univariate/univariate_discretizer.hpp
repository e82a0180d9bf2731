#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <armadillo>

#include "model/inner_discretizer.hpp"
#include "model/univariate_thresholds.hpp"
#include "routers/builder/univariate_split_candidate.hpp"
#include "routers/univariate/splitter.hpp"

inline constexpr const char* kYColumnsMessage = "y columns must equal X.n_cols";
inline constexpr const char* kFeatureRowMessage = "features(0) must be < X.n_rows";
inline constexpr const char* kWeightIndexMessage = "sample_weights index out of range for training sample order";
inline constexpr const char* kLeavesBeforeTreeMessage = "tree must be fit before leaves are processed";
inline constexpr const char* kEmptyFeatureValuesMessage = "featureValues is empty";
inline constexpr const char* kTransformFeatureMessage = "Trained feature must be an index < X.n_rows";

// A router on one numeric feature: the leaves of a small tree grown over the
// sorted values become consecutive value intervals, one bin each, in
// increasing order; one last bin takes every missing value (NaN or +-inf).
// Bin i < L holds the finite v with thresholds[i-1] < v <= thresholds[i].
//
// Shared by the class-target and float-target routers: `Stats` is one
// output's statistics, `Target` one output's target and prediction. The
// concrete router trains through `trainOnFeature` with a targets policy that
// provides, for targets `y` of type arma::Mat<Target>:
//   void check(const arma::Mat<Target>& y) const;             // task checks, before anything is counted
//   OutputStats makeEmptyStats(const arma::Mat<Target>& y) const;  // missing-bin stats before counting
//   void add(OutputStats&, const arma::Mat<Target>& y, arma::uword column, double weight) const;
//   template <class S> S makeSplitter(values, weights, ySorted) const;  // over the finite samples
template <typename Stats, typename Target>
class UnivariateDiscretizer : public UnivariateThresholds, public virtual InnerDiscretizer<Stats> {
 public:
  using OutputStats = std::vector<Stats>;
  using Prediction = std::vector<Target>;
  using SplitterType = Splitter<Stats, Target>;

  const std::vector<double>& thresholds() const override { return thresholds_; }
  unsigned long numLeaves() const override { return this->numLeaves_; }
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // Reads the first value only.
  unsigned long routeToBin(const std::vector<float>& featureValues) const override;

  // Grows the tree over the splitter's training positions into `leaves`.
  void buildTree(SplitterType& splitter, unsigned long long minSamplesLeaf, double minImpurityDecrease,
                 unsigned long long maxDepth, unsigned long long maxLeaves);
  // Turns the leaves into bins; `order` holds the X column of every training
  // position (and may go on past them).
  void processLeaves(const arma::Col<unsigned long long>& order, SplitterType& splitter);
  // Adds the bin of missing values after the finite bins.
  void appendNanRoutingBin();

  std::int32_t stage = 0;  // 0 new, 1 tree grown, 2 leaves processed
  unsigned long long feature = 0;  // the row of X the router reads
  std::vector<Prediction> leafPredictions;  // per finite bin
  std::vector<double> thresholds_;  // per finite bin, its upper bound; strictly increasing, the last +inf
  // The leaves of the grown tree by (start, end) range in training order; the
  // ranges partition the positions, so map order is increasing value.
  std::map<std::pair<unsigned long long, unsigned long long>, UnivariateSplitCandidate> leaves;
  OutputStats nanStats;  // of the training samples with a missing value
  unsigned long long nanCount = 0;
  double nanWeight = 0.0;
  std::vector<unsigned long long> nanSampleIndices;  // their X columns, increasing

 protected:
  // The whole training: argument checks, sort, missing-value bin, growth on
  // the finite samples and leaf processing. A training set without a finite
  // value grows nothing and leaves the earlier bins and trained state.
  template <typename SplitterT, typename Targets>
  void trainOnFeature(const Targets& targets, const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                      const arma::Mat<Target>& y, unsigned long long minSamplesLeaf, double minImpurityDecrease,
                      unsigned long long maxDepth, unsigned long long maxLeaves,
                      const arma::Row<float>& sample_weights);

 private:
  unsigned long binOf(double value) const;

  template <typename Targets>
  void collectMissing(const Targets& targets, const arma::Mat<Target>& y, const arma::Row<float>& sample_weights,
                      const arma::Col<unsigned long long>& order, unsigned long long finiteCount);
};

#include "routers/univariate/univariate_discretizer_impl.hpp"
