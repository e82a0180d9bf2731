/*
 * Searches an ordered range of samples for its best threshold by passing one sample at a time from
 * the right statistics to the left and scoring both sides. A node's statistics must be in
 * rangeStats before its search; the winning pair is parked in childStats, and makeChildren moves
 * it into rangeStats under the children's ranges, ready for the next level. Weights of ranges are
 * differences of weightPrefix, so the scan never sums them again.
 */
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "routers/univariate/splitter.hpp"

template <typename Stats, typename Target>
Splitter<Stats, Target>::Splitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                                  unsigned long long numOutputs)
    : featureValues(featureValues), sampleWeights(sampleWeights), numOutputs(numOutputs) {
  buildWeightPrefix();
}

template <typename Stats, typename Target>
void Splitter<Stats, Target>::buildWeightPrefix() {
  // One entry more than there are weights, so that start..end weighs weightPrefix[end + 1] -
  // weightPrefix[start] even from position 0: weights 1, 2, 3 give 0, 1, 3, 6, and positions 1..2
  // weigh 6 - 1 = 5.
  weightPrefix.assign(sampleWeights.n_elem + 1, 0.0);
  for (arma::uword i = 0; i < sampleWeights.n_elem; ++i) {
    weightPrefix[i + 1] = weightPrefix[i] + static_cast<double>(sampleWeights[i]);
  }
}

template <typename Stats, typename Target>
double Splitter<Stats, Target>::score(const UnivariateSplitCandidate& node) {
  return score(getStats(node), node.start, node.end);
}

template <typename Stats, typename Target>
typename Splitter<Stats, Target>::OutputStats& Splitter<Stats, Target>::getStats(
    const UnivariateSplitCandidate& node) {
  // Looked up with find, because operator[] would insert empty statistics for an unknown range
  // instead of reporting it.
  const auto byStart = rangeStats.find(node.start);
  if (byStart == rangeStats.end()) throw std::runtime_error(kMissingRangeStatsMessage);
  const auto byEnd = byStart->second.find(node.end);
  if (byEnd == byStart->second.end()) throw std::runtime_error(kMissingRangeStatsMessage);
  return byEnd->second;
}

template <typename Stats, typename Target>
typename Splitter<Stats, Target>::OutputStats Splitter<Stats, Target>::makeEmptyStats() {
  return OutputStats(numOutputs, Stats(1));
}

template <typename Stats, typename Target>
double Splitter<Stats, Target>::improvementScale(const UnivariateSplitCandidate& node) const {
  // Without a positive total weight the share is taken from sample counts, which avoids a division
  // by zero.
  if (!weightPrefix.empty() && weightPrefix.back() > 0.0) return node.weight / weightPrefix.back();
  return static_cast<double>(node.numSamples) / static_cast<double>(featureValues.n_elem);
}

template <typename Stats, typename Target>
bool Splitter<Stats, Target>::findBestSplit(UnivariateSplitCandidate& node, unsigned long long minSamplesLeaf) {
  return scanSplits(*this, node, minSamplesLeaf);
}

template <typename Stats, typename Target>
template <typename Self>
bool Splitter<Stats, Target>::scanSplits(Self& self, UnivariateSplitCandidate& node,
                                         unsigned long long minSamplesLeaf) {
  Splitter& base = self;
  OutputStats left = self.makeEmptyStats();
  // A copy, because the scan drains it sample by sample while the node's cached statistics must
  // stay whole.
  OutputStats right = self.getStats(node);
  // numSamples < 2 * minSamplesLeaf, without overflow.
  if (node.numSamples / 2 < minSamplesLeaf || node.weight <= 0.0) return false;
  if (node.start + 1 > node.end) return false;

  const unsigned long long start = node.start;
  const unsigned long long end = node.end;
  const double nodeWeight = node.weight;
  const std::vector<double>& weightPrefix = base.weightPrefix;
  const arma::Row<float>& featureValues = base.featureValues;
  const double endWeight = weightPrefix.at(end + 1);  // also rejects a range beyond the training positions
  const double startWeight = weightPrefix[start];
  const double scale = base.improvementScale(node);

  double best = -std::numeric_limits<double>::infinity();
  bool found = false;
  OutputStats bestLeft;
  OutputStats bestRight;
  // p is the last position of the left child, q = p + 1 the first of the right.
  for (unsigned long long p = start; p < end; ++p) {
    const unsigned long long q = p + 1;
    const float vq = featureValues(q);
    if (!std::isfinite(vq)) break;
    // Has to run for each p ahead of the skips below, so that left covers start..p and right
    // covers p + 1..end; a skip before it would leave a sample on the wrong side for all later
    // scores.
    self.moveSample(right, left, p);
    // For positions 0..9 and a minimum of 3, p = 2..6 are scored. At p = 1 the left side may still
    // grow, hence continue; at p = 7 the right side holds 2 and can only shrink, hence break.
    if (p + 1 - start < minSamplesLeaf) continue;
    if (end - p < minSamplesLeaf) break;
    const float vp = featureValues(p);
    if (!std::isfinite(vp)) throw std::runtime_error(kNonFiniteSplitValueMessage);
    if (static_cast<float>(vp + 1e-7f) >= vq) continue;  // too close to separate

    const double leftWeight = weightPrefix[p + 1] - startWeight;
    const double rightWeight = endWeight - weightPrefix[p + 1];
    const double leftImpurity = self.score(left, start, p);
    const double rightImpurity = self.score(right, q, end);
    // The node's impurity, weight and scale are the same for each p, so the largest negated sum
    // also marks the largest improvement. Weights 2 and 3 with impurities 0.5 and 0 give -1.
    const double criterion = -(rightImpurity * rightWeight) - leftImpurity * leftWeight;
    // Written as a negation so that a NaN criterion, which fails any comparison, is skipped too.
    if (!(criterion > best)) continue;  // first maximum wins

    best = criterion;
    found = true;
    const double midpoint = static_cast<double>(vp) * 0.5 + static_cast<double>(vq) * 0.5;
    // Values equal to the threshold belong to the left, so it must stay below vq; vp = 1 and vq =
    // 2 give 1.5.
    node.threshold = midpoint == static_cast<double>(vq) ? static_cast<double>(vp) : midpoint;
    node.leftStart = start;
    node.leftEnd = p;
    node.rightStart = q;
    node.rightEnd = end;
    node.leftNumSamples = p + 1 - start;
    node.rightNumSamples = end - p;
    node.leftWeight = leftWeight;
    node.rightWeight = rightWeight;
    node.leftImpurity = leftImpurity;
    node.rightImpurity = rightImpurity;
    // The impurity decrease times the node's share of the training weight: a node of impurity 0.5
    // holding 4 of 8, split into two pure children, improves by 0.5 * 0.5 = 0.25.
    node.improvement = scale * (node.impurity - (rightWeight / nodeWeight * rightImpurity +
                                                 leftWeight / nodeWeight * leftImpurity));
    bestLeft = left;  // reuses the storage of the previous best
    bestRight = right;
  }
  if (!found) return false;
  base.childStats[start][end] = {std::move(bestLeft), std::move(bestRight)};
  return true;
}

template <typename Stats, typename Target>
std::vector<UnivariateSplitCandidate> Splitter<Stats, Target>::makeChildren(const UnivariateSplitCandidate& node) {
  // The caches are keyed by range, but the children's bounds, weights and impurities come from the
  // node itself, so it must be the object that findBestSplit filled, or a copy of it.
  const auto byStart = childStats.find(node.start);
  if (byStart == childStats.end()) throw std::runtime_error(kNoBestSplitMessage);
  const auto byEnd = byStart->second.find(node.end);
  if (byEnd == byStart->second.end()) throw std::runtime_error(kNoBestSplitMessage);

  UnivariateSplitCandidate left;
  left.depth = node.depth + 1;
  left.start = node.leftStart;
  left.end = node.leftEnd;
  left.numSamples = node.leftNumSamples;
  left.weight = node.leftWeight;
  left.impurity = node.leftImpurity;
  // The left child ends at the new threshold and the right one keeps its parent's bound. From a
  // root bound of +inf, a split at 5 and then one of the left child at 2 give the bounds 2, 5,
  // +inf in position order.
  left.upperBound = node.threshold;

  UnivariateSplitCandidate right;
  right.depth = node.depth + 1;
  right.start = node.rightStart;
  right.end = node.rightEnd;
  right.numSamples = node.rightNumSamples;
  right.weight = node.rightWeight;
  right.impurity = node.rightImpurity;
  right.upperBound = node.upperBound;

  // The statistics are moved out of the split cache, so each search serves one call of
  // makeChildren.
  std::array<OutputStats, 2>& split = byEnd->second;
  rangeStats[left.start][left.end] = std::move(split[0]);
  rangeStats[right.start][right.end] = std::move(split[1]);
  return {left, right};
}

template <typename Stats, typename Target>
UnivariateSplitCandidate Splitter<Stats, Target>::rootOver(unsigned long long n, const OutputStats& stats) const {
  UnivariateSplitCandidate root;
  root.start = 0;
  // Needs n >= 1, since n - 1 would wrap around at zero.
  root.end = n - 1;
  root.numSamples = n;
  root.weight = weightPrefix.at(n) - weightPrefix[0];
  root.impurity = score(stats, 0, n - 1);
  root.upperBound = std::numeric_limits<double>::infinity();
  return root;
}
