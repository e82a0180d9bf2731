#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <armadillo>

#include "model/inner_discretizer.hpp"
#include "routers/builder/categorical_split_candidate.hpp"
#include "routers/categorical/categorical_router_node.hpp"
#include "routers/categorical/categorical_splitter.hpp"
#include "routers/univariate/univariate_discretizer.hpp"  // the training messages shared by every router

inline constexpr const char* kFeatureIndexMessage = "feature index out of range for X";
inline constexpr const char* kWeightsLengthMessage = "sample_weights length must match X.n_cols";
inline constexpr const char* kFeatureValuesLengthMessage =
    "featureValues length must match trained featureIndices count";
inline constexpr const char* kSplitFeatureMissingMessage = "routing split feature not in featureIndices";

// A router on a categorical feature, given as indicator rows of X (one per
// category; a value >= 0.5 marks membership, NaN counts as absent). It grows
// a chain that peels one category per split into a bin of its own:
//   bins 0 .. L-2  the peeled categories, in peel order;
//   bin  L-1       the rest leaf: every training sample not peeled off;
//   bin  L         the NaN routing bin, L = numLeaves(): routing sends there
//                  every sample without an active indicator. It holds no
//                  training sample; such samples train in the rest leaf.
// A sample with several active indicators takes the bin of the earliest
// peeled one.
//
// Shared by the class-target and float-target routers: `Stats` is one
// output's statistics, `Target` one output's target and prediction. The
// concrete router checks its targets and trains through `fit` with its
// splitter.
template <typename Stats, typename Target>
class CategoricalDiscretizer : public virtual InnerDiscretizer<Stats> {
 public:
  using OutputStats = std::vector<Stats>;
  using Prediction = std::vector<Target>;
  using Samples = std::vector<unsigned long long>;
  using SplitterType = CategoricalSplitter<Stats, Target>;

  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // `featureValues` holds one value per entry of `featureIndices`, same order.
  unsigned long routeToBin(const std::vector<float>& featureValues) const override;

  // Resets every trained output, then grows the peeling chain over all
  // columns of X into `routerNodes` and `leafSamples`.
  void buildTree(const arma::Mat<float>& X, const SplitterType& splitter, unsigned long long minSamplesLeaf,
                 double minImpurityDecrease, unsigned long long maxDepth, unsigned long long maxLeaves);
  // Turns the grown leaves into bins and marks the router trained.
  void processLeaves(const SplitterType& splitter);
  // Adds the NaN routing bin after the finite bins.
  void appendNanRoutingBin();
  // Makes node `nodeId` a leaf holding `samples` in the next bin.
  void finalizeNodeAsLeaf(unsigned long long nodeId, const Samples& samples);
  // Adds one finite leaf; returns its bin.
  unsigned long long appendLeaf(const Samples& samples);

  std::int32_t stage = 0;  // 0 new or growing, 1 tree grown, 2 leaves processed
  std::vector<unsigned long long> featureIndices;  // indicator rows of X, in the order given to Train
  std::vector<Prediction> leafPredictions;  // per bin; the NaN routing bin's is empty
  std::vector<CategoricalRouterNode> routerNodes;  // the chain; entry 0 is the root
  std::vector<Samples> leafSamples;  // per finite bin, its training samples in node order

 protected:
  // Throws std::invalid_argument unless every entry of `features` is a row of X.
  static void checkFeatureRows(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features);

  // The shared part of Train, after the concrete router's argument checks:
  // takes the feature rows, checks the weights, builds the splitter with
  // `makeSplitter(weights)` (which may reject the router's criterion), grows
  // and processes the tree. `featureIndices` is replaced before the weights
  // are checked.
  template <typename MakeSplitter>
  void fit(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
           const arma::Row<float>& sample_weights, MakeSplitter makeSplitter, unsigned long long minSamplesLeaf,
           double minImpurityDecrease, unsigned long long maxDepth, unsigned long long maxLeaves);

 private:
  // Nodes that are leaves of the growing chain but have no bin yet, by node
  // index. Growth is a chain, so at most one is open at a time.
  using PendingLeaves = std::map<unsigned long long, CategoricalSplitCandidate>;

  void resetTrainedOutputs();
  // Enters the split of `parent` into [other, category] children.
  void record(const CategoricalSplitCandidate& parent, std::vector<CategoricalSplitCandidate>& children,
              PendingLeaves& pendingLeaves);
  unsigned long nanRoutingBin() const { return this->leafNumSamples_.size() - 1; }
  // Walks the chain from the root; `hasCategory(row)` tells whether the sample
  // is in the category of indicator row `row`.
  template <typename HasCategory>
  unsigned long walk(HasCategory hasCategory) const;
};

#include "routers/categorical/categorical_discretizer_impl.hpp"
