#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "model/lumard_tree.hpp"

namespace lumard {

// Rebuilds the tree that describeTree described: every field refinement and
// prediction read, routers in their trained state. The description is checked
// as it is read and refused with std::invalid_argument naming the first
// malformed entry: wrong types or missing keys, a criterion of the other tree
// kind, node ids out of order, children that are not nodes or that do not
// form one tree under the root, leaves with children or routers, internal
// nodes whose router, routing rows, bin table and child count disagree, rows
// of X at or beyond n_features, statistics not shaped by the tree's outputs
// and classes, class weights and leaf values that no float32 data can give
// (negative or NaN weights, non-finite values). A fitted tree has at least
// one node; an unfitted one none.
std::unique_ptr<ClassificationLumardTree> restoreClassificationTree(const pybind11::dict& description);
std::unique_ptr<RegressionLumardTree> restoreRegressionTree(const pybind11::dict& description);

}  // namespace lumard
