#pragma once

#include <array>
#include <optional>
#include <vector>

#include "model/learning_criterion.hpp"
#include "model/shape_function_node.hpp"

// Router growth limits of a tree; every router of the tree is grown with them.
struct InnerParams {
  unsigned long minSamplesLeaf = 1;    // fewest training samples on each side of a split
  double minImpurityDecrease = 0.0;    // smallest improvement a split must reach
  unsigned long maxDepth = 0;          // 0 = no limit
  unsigned long maxLeaves = 2;         // 0 = no limit
  // How many best features of a node are paired into pair candidates when
  // the tree is fitted; refinement copies it but does not use it.
  unsigned long pairCandidateCount = 0;
};

// A fitted tree as refinement sees it: nodes addressed by id, each node's
// children listed in partition order.
class LumardTree {
 public:
  virtual ~LumardTree() = default;
  virtual LearningCriterion criterion() const { return criterion_; }

  // Appends a leaf without children and returns its id.
  unsigned long appendLeaf();

  bool fitted = false;
  LearningCriterion criterion_ = LearningCriterion::Gini;
  InnerParams innerParams;
  std::vector<ShapeFunctionNode> nodes;                 // nodes[i].index == i
  std::vector<std::vector<unsigned long>> childIndices;  // childIndices[i][k]: partition k of node i
  unsigned long rootIndex = 0;
  // Number of features (rows of X) the tree was fitted on.
  unsigned long long nFeatures = 0;
  // The features (rows of X) in which a training sample of positive weight was missing (NaN or +-inf; in a
  // row of a categorical group, in none of the group's categories), in increasing order; none when the tree
  // does not know (restored from a description without this record). Routing never reads it: rules name the
  // side missing values take only where training met them.
  std::optional<std::vector<unsigned long long>> missingInTraining;
};

class ClassificationLumardTree : public LumardTree {
 public:
  // [node][output][class]: summed weight of the node's samples of that class.
  std::vector<std::vector<std::vector<double>>> nodeClassWeights;
  std::vector<unsigned long> nClassesPerOutput;
};

class RegressionLumardTree : public LumardTree {
 public:
  RegressionLumardTree() { criterion_ = LearningCriterion::SquaredError; }

  // [node][output]: (sum of w*y, sum of w*y^2) of the node's samples.
  std::vector<std::vector<std::array<float, 2>>> nodeMoments;
  std::vector<unsigned long long> nodeNumSamples;
  unsigned long nOutputs = 0;
  // [node][output]: the prediction of a leaf.
  std::vector<std::vector<double>> leafValues;
};
