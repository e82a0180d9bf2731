#pragma once

// One node of a univariate router's tree. Positions are in the router's
// training order (finite values sorted increasingly); every range is inclusive
// at both ends. The split fields (improvement, threshold, left*/right*) are
// written by the split search and stay zero in a fresh node.
struct UnivariateSplitCandidate {
  unsigned long long depth = 0;  // 0 for the root
  unsigned long long start = 0;
  unsigned long long end = 0;
  unsigned long long numSamples = 0;  // end - start + 1
  double weight = 0.0;
  double impurity = 0.0;
  double improvement = 0.0;  // weighted impurity decrease of the best split, normalised by the total weight
  double threshold = 0.0;    // values <= threshold go to the left child
  // Upper end of the value interval the node covers: +inf for the root, the
  // parent's threshold for a left child, the parent's bound for a right child.
  double upperBound = 0.0;
  unsigned long long leftStart = 0;
  unsigned long long leftEnd = 0;
  unsigned long long rightStart = 0;  // leftEnd + 1
  unsigned long long rightEnd = 0;    // end
  unsigned long long leftNumSamples = 0;
  unsigned long long rightNumSamples = 0;
  double leftWeight = 0.0;
  double rightWeight = 0.0;
  double leftImpurity = 0.0;
  double rightImpurity = 0.0;
};
