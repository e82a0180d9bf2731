#pragma once

// One node of a categorical router's peeling tree. An internal node tests one
// indicator row: samples with the category (value >= 0.5) go to a bin of their
// own, which is why that side is stored as a bin and never as a node; the
// others continue at `otherChild`.
struct CategoricalRouterNode {
  bool isLeaf = true;                    // also true for a node not yet split or binned
  unsigned long long leafIndex = 0;      // leaf: its bin
  unsigned long long splitCategory = 0;  // internal: the indicator row of X tested
  unsigned long long otherChild = 0;     // internal: node index of the side without the category
  unsigned long long categoryBin = 0;    // internal: the bin of the side with the category
};
