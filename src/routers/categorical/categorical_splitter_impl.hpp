/*
 * Searches and carries out one-vs-rest splits on lists of sample indices. findBestSplit writes the
 * winning category and both sample lists into the candidate, and makeChildren reads them back to
 * build two scored nodes through makeNode, so it needs a candidate whose search returned true.
 * Scores come from the virtual score hook, weights from weightOf.
 */
#pragma once

#include <algorithm>
#include <limits>
#include <utility>

#include "routers/categorical/categorical_splitter.hpp"

template <typename Stats, typename Target>
bool CategoricalSplitter<Stats, Target>::findBestSplit(CategoricalSplitCandidate& node,
                                                       unsigned long long minSamplesLeaf) const {
  if (node.terminal) return false;
  node.improvement = 0.0;
  const double weight = weightOf(node.samples);
  // The weight is the divisor of each gain below. Leaving here keeps improvement at 0 and the
  // split fields as they were.
  if (weight <= 0.0 || node.categories.empty()) return false;
  const double parentScore = score(node.samples);

  // Starting below every finite gain lets a zero or negative gain win too, so a true result says
  // nothing about the sign of improvement.
  double best = -std::numeric_limits<double>::infinity();
  bool found = false;
  Samples in;
  Samples out;
  for (const unsigned long long category : node.categories) {
    in.clear();
    out.clear();
    for (const unsigned long long s : node.samples) (X(category, s) >= 0.5f ? in : out).push_back(s);
    if (in.size() < minSamplesLeaf || out.size() < minSamplesLeaf) continue;
    // Parent score minus the weighted mean of the side scores. With parent score 0.5 and weight
    // 10, sides of weight 4 and score 0 and of weight 6 and score 0.25 give 0.5 - 1.5 / 10 = 0.35.
    const double gain = parentScore - (score(out) * weightOf(out) + weightOf(in) * score(in)) / weight;
    if (gain > best) {  // strict: the first category of largest gain wins
      best = gain;
      found = true;
      node.splitCategory = category;
      node.categorySamples = in;
      node.otherSamples = out;
    }
  }
  if (found) node.improvement = best;
  return found;
}

template <typename Stats, typename Target>
std::vector<CategoricalSplitCandidate> CategoricalSplitter<Stats, Target>::makeChildren(
    const CategoricalSplitCandidate& node) const {
  Samples remaining = node.categories;
  // Samples on this side all lack the peeled category, so testing it again further down would
  // separate nothing.
  remaining.erase(std::remove(remaining.begin(), remaining.end(), node.splitCategory), remaining.end());
  std::vector<CategoricalSplitCandidate> children;
  children.push_back(makeNode(node.depth + 1, node.otherSamples, std::move(remaining), false));
  children.push_back(makeNode(node.depth + 1, node.categorySamples, {}, true));
  return children;
}

template <typename Stats, typename Target>
CategoricalSplitCandidate CategoricalSplitter<Stats, Target>::makeNode(unsigned long long depth, Samples samples,
                                                                      Samples categories, bool terminal) const {
  CategoricalSplitCandidate node;
  node.depth = depth;
  // Count, weight and score must be read before the list is moved into the node, which leaves
  // `samples` unspecified.
  node.numSamples = samples.size();
  node.weight = weightOf(samples);
  node.impurity = score(samples);
  node.samples = std::move(samples);
  node.categories = std::move(categories);
  node.terminal = terminal;
  return node;
}

template <typename Stats, typename Target>
double CategoricalSplitter<Stats, Target>::weightOf(const Samples& samples) const {
  double weight = 0.0;
  for (const unsigned long long s : samples) weight += static_cast<double>(sampleWeights(s));
  return weight;
}
