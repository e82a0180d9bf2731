#pragma once

#include <vector>

// One node of a categorical router's tree. A split peels the samples of one
// category (indicator row of X, value >= 0.5) off the node.
struct CategoricalSplitCandidate {
  unsigned long long depth = 0;   // 0 for the root
  unsigned long long nodeId = 0;  // index in the router's node table once recorded; 0 in a fresh child
  std::vector<unsigned long long> samples;     // training samples (columns of X) in the node
  std::vector<unsigned long long> categories;  // indicator rows still available for splitting
  unsigned long long numSamples = 0;           // samples.size()
  double weight = 0.0;
  double impurity = 0.0;
  double improvement = 0.0;  // decrease of the best split; 0 when there is none
  unsigned long long splitCategory = 0;
  std::vector<unsigned long long> categorySamples;  // samples in splitCategory, in node order
  std::vector<unsigned long long> otherSamples;     // the remaining samples, in node order
  bool terminal = false;                            // the node must not be split
};
