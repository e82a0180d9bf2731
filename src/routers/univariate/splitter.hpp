#pragma once

#include <array>
#include <unordered_map>
#include <vector>

#include <armadillo>

#include "routers/builder/univariate_split_candidate.hpp"

inline constexpr const char* kMissingRangeStatsMessage = "stats for the given split partition does not exist";
inline constexpr const char* kNoBestSplitMessage = "Cannot make children for a class that has not found a best split";
inline constexpr const char* kNonFiniteSplitValueMessage = "NaN value passed to findBestSplit";

// The threshold search of a univariate router over its training samples,
// which are ordered by increasing feature value. Everything here depends only
// on positions, values and weights; the task (class or float targets) supplies
// the statistics through the virtual hooks. `Stats` is the statistics of one
// output, `Target` one output's target (class number or float), which is also
// the type of one output's prediction.
//
// Ranges are positions in training order, inclusive at both ends. The splitter
// borrows the value and weight rows; they must outlive it.
template <typename Stats, typename Target>
class Splitter {
 public:
  using OutputStats = std::vector<Stats>;  // one entry per output
  using Prediction = std::vector<Target>;  // one entry per output

  Splitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
           unsigned long long numOutputs);
  virtual ~Splitter() = default;

  // The node of all training positions, scored, with its stats cached.
  virtual UnivariateSplitCandidate makeRoot() = 0;
  virtual Prediction predict(const UnivariateSplitCandidate& node) = 0;
  // Impurity or error of `stats`, the statistics of positions start..end.
  virtual double score(const OutputStats& stats, unsigned long long start, unsigned long long end) const = 0;
  virtual double score(const UnivariateSplitCandidate& node);
  // Finds the threshold that minimises the weighted impurity of the two
  // children (the leftmost one among equals), stores it in `node` and answers
  // whether there is one. Each child keeps at least `minSamplesLeaf` positions,
  // and no threshold separates values closer than 1e-7 in single precision.
  virtual bool findBestSplit(UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf);
  // The cached stats of the node's range; throws std::runtime_error when none were stored.
  virtual OutputStats& getStats(const UnivariateSplitCandidate& node);
  virtual OutputStats makeEmptyStats();
  // Passes the sample at `position` from `from` to `to`, in place.
  virtual void moveSample(OutputStats& from, OutputStats& to, unsigned long long position) = 0;

  // [left, right] children of the split found for `node`; their stats move
  // from the split cache to the range cache.
  std::vector<UnivariateSplitCandidate> makeChildren(const UnivariateSplitCandidate& node);

  const arma::Row<float>& featureValues;  // increasing
  const arma::Row<float>& sampleWeights;  // in the order of featureValues
  unsigned long long numOutputs;
  // start -> end -> [left, right] stats of the best split of node (start, end).
  std::unordered_map<unsigned long long, std::unordered_map<unsigned long long, std::array<OutputStats, 2>>>
      childStats;
  // start -> end -> stats of node (start, end), for every node made so far.
  std::unordered_map<unsigned long long, std::unordered_map<unsigned long long, OutputStats>> rangeStats;
  // weightPrefix[i] = summed weight of positions 0..i-1; n + 1 entries.
  std::vector<double> weightPrefix;

 protected:
  // The search of findBestSplit with the statistics hooks of `self`: a final
  // splitter passes itself, so that the scan's inner loop calls its hooks
  // directly rather than through the virtual table.
  template <typename Self>
  static bool scanSplits(Self& self, UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf);

  void buildWeightPrefix();
  // The node of all n training positions, scored on `stats`, its statistics.
  UnivariateSplitCandidate rootOver(unsigned long long n, const OutputStats& stats) const;

 private:
  // Share of the total training weight held by the node, which turns a
  // weighted impurity decrease into the improvement the builder compares.
  double improvementScale(const UnivariateSplitCandidate& node) const;
};

#include "routers/univariate/splitter_impl.hpp"
