#pragma once

#include <vector>

#include <armadillo>

#include "routers/builder/categorical_split_candidate.hpp"

// The one-vs-rest split search of a categorical router: a split peels the
// samples of one category (indicator row of X, value >= 0.5; NaN counts as
// absent) off a node. Everything here depends only on the indicator rows and
// the weights; the task (class or float targets) supplies the statistics, the
// score and the prediction of a sample list through the virtual hooks.
// `Stats` is the statistics of one output, `Target` one output's target,
// which is also the type of one output's prediction.
//
// The splitter borrows the data of one training call; all three references
// must outlive it.
template <typename Stats, typename Target>
class CategoricalSplitter {
 public:
  using OutputStats = std::vector<Stats>;  // one entry per output
  using Prediction = std::vector<Target>;  // one entry per output
  using Samples = std::vector<unsigned long long>;  // columns of X

  CategoricalSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                      const std::vector<unsigned long long>& featureIndices)
      : X(X), sampleWeights(sampleWeights), featureIndices(featureIndices) {}
  virtual ~CategoricalSplitter() = default;

  virtual Prediction predict(const Samples& samples) const = 0;
  // Impurity or error of the samples; 0 for an empty or weightless list.
  virtual double score(const Samples& samples) const = 0;
  virtual OutputStats statsForSamples(const Samples& samples) const = 0;

  // Searches the node's remaining categories for the peel of largest gain
  // (the first such category wins; a NaN gain never wins), stores it in
  // `node` and answers whether there is one. Both sides keep at least
  // `minSamplesLeaf` samples (a count, not a weight).
  bool findBestSplit(CategoricalSplitCandidate& node, unsigned long long minSamplesLeaf) const;
  // [other, category] children of the split stored in `node`; the category
  // child is terminal, the other child loses the peeled category.
  std::vector<CategoricalSplitCandidate> makeChildren(const CategoricalSplitCandidate& node) const;

  // A scored node; `nodeId` and the split fields stay zero.
  CategoricalSplitCandidate makeNode(unsigned long long depth, Samples samples, Samples categories,
                                     bool terminal) const;
  // Summed weight of the samples, in double, in list order.
  double weightOf(const Samples& samples) const;

  const arma::Mat<float>& X;
  const arma::Row<float>& sampleWeights;  // one per column of X
  const std::vector<unsigned long long>& featureIndices;
};

#include "routers/categorical/categorical_splitter_impl.hpp"
