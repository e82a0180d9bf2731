#pragma once

#include <pybind11/pybind11.h>

#include "model/lumard_tree.hpp"

namespace lumard {

// The tree's structure and statistics as NumPy arrays, built in one pass over
// the nodes: the entries of LumardTrees._structure.TreeStructure, which
// documents each of them. What a node holds a variable number of is kept as
// offsets and values: node i's entries are values[offsets[i]:offsets[i + 1]].
pybind11::dict structureOf(const ClassificationLumardTree& tree);
pybind11::dict structureOf(const RegressionLumardTree& tree);

}  // namespace lumard
