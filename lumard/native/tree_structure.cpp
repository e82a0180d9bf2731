#include "tree_structure.hpp"

#include <pybind11/numpy.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numpy_arrays.hpp"
#include "router_kinds.hpp"

namespace py = pybind11;

namespace lumard {

namespace {

// NumPy stores a bool in one byte, which is why flags are gathered as 0 or 1 in uint8:
// std::vector<bool> offers no such buffer. Without a base object pybind11 copies the data.
py::array asBoolArray(const std::vector<std::uint8_t>& values) {
  return py::array(py::dtype("bool"), {static_cast<py::ssize_t>(values.size())}, values.data());
}

// Values of a variable number per owner (node, axis, ...), owners in order:
// owner i's are values[offsets[i]:offsets[i + 1]].
template <typename T>
struct Ragged {
  // The leading 0 gives n owners n + 1 offsets. Closing {7, 8}, then nothing, then {9} yields
  // offsets {0, 2, 2, 3} and values {7, 8, 9}.
  std::vector<std::int64_t> offsets{0};
  std::vector<T> values;

  template <typename Range>
  void close(const Range& range) {
    values.insert(values.end(), std::begin(range), std::end(range));
    close();
  }
  // Ends the current owner after values were pushed directly; if none were, its range is empty.
  void close() { offsets.push_back(static_cast<std::int64_t>(values.size())); }

  void into(py::dict& structure, const char* offsetsName, const char* valuesName) const {
    structure[offsetsName] = asArray(offsets);
    structure[valuesName] = asArray(values);
  }
};

// A pair router's tests, in the router's own node order.
struct PairTests {
  Ragged<std::uint8_t> isLeaf;
  // These lists run parallel to isLeaf.values, with one entry each per test, so the offsets of
  // isLeaf cut all of them.
  std::vector<std::int64_t> bin, feature, axis, left, right, missing;
  std::vector<std::uint8_t> categorical;
  std::vector<double> threshold;
  // Per pair node its two axes, per axis its columns.
  std::vector<std::int64_t> axisOffsets{0};
  // Ranges are nested: axisOffsets cuts the axes by node and axisColumns cuts the columns by axis.
  // If the first pair node has the axes {3} and {4, 5}, it gives axis offsets {0, 2}, column
  // offsets {0, 1, 3} and columns {3, 4, 5}.
  std::vector<std::uint8_t> axisCategorical;
  Ragged<std::int64_t> axisColumns;

  void add(const PairClassificationDiscretizer& router) {
    for (const auto& test : router.nodes) {
      isLeaf.values.push_back(test.isLeaf ? 1 : 0);
      bin.push_back(static_cast<std::int64_t>(test.bin));
      feature.push_back(static_cast<std::int64_t>(test.feature));
      axis.push_back(static_cast<std::int64_t>(test.axis));
      categorical.push_back(test.kind == DiscretizerInputKind::Categorical ? 1 : 0);
      threshold.push_back(test.threshold);
      // The links are copied unchanged, not shifted by where this router's tests begin in the flat
      // lists.
      left.push_back(static_cast<std::int64_t>(test.left));
      right.push_back(static_cast<std::int64_t>(test.right));
      missing.push_back(static_cast<std::int64_t>(test.missing));
    }
    for (const FeatureInfo& info : router.logicalFeatures) {
      axisCategorical.push_back(info.kind == DiscretizerInputKind::Categorical ? 1 : 0);
      axisColumns.close(info.columns);
    }
  }
  // Runs for every node of the tree. One without a pair router gets an empty range of tests and of
  // axes.
  void close() {
    isLeaf.close();
    axisOffsets.push_back(static_cast<std::int64_t>(axisCategorical.size()));
  }

  void into(py::dict& structure) const {
    structure["test_offsets"] = asArray(isLeaf.offsets);
    structure["test_is_leaf"] = asBoolArray(isLeaf.values);
    structure["test_bin"] = asArray(bin);
    structure["test_feature"] = asArray(feature);
    structure["test_axis"] = asArray(axis);
    structure["test_categorical"] = asBoolArray(categorical);
    structure["test_threshold"] = asArray(threshold);
    structure["test_left"] = asArray(left);
    structure["test_right"] = asArray(right);
    structure["test_missing"] = asArray(missing);
    structure["axis_offsets"] = asArray(axisOffsets);
    structure["axis_categorical"] = asBoolArray(axisCategorical);
    axisColumns.into(structure, "axis_column_offsets", "axis_columns");
  }
};

// Everything that says how nodes route, node by node.
class RoutingArrays {
 public:
  void add(const LumardTree& tree, const ShapeFunctionNode& node) {
    const RouterKind kind = node.leaf() ? RouterKind::None : routerKindOf(node.innerDiscretizer.get());
    isLeaf_.push_back(node.leaf() ? 1 : 0);
    kind_.push_back(static_cast<std::int8_t>(kind));
    children_.close(tree.childIndices.at(node.index));
    features_.close(node.features);
    routingFeatures_.close(node.routingFeatures);
    bins_.close(node.binToPartition);
    // NaN marks a node without an oblique router. It must be pushed before addRouter, which
    // overwrites the last entry.
    bias_.push_back(std::numeric_limits<double>::quiet_NaN());
    if (kind != RouterKind::None) {
      visitRouter(*node.innerDiscretizer, [this](const auto& router) { addRouter(router); });
    }
    // addRouter only appends values, and closing happens here for all kinds, so a node has an
    // empty range in the lists its router does not use.
    thresholds_.close();
    categories_.close();
    peelOrder_.close();
    termRows_.close();
    termWeights_.close();
    termSpreads_.close();
    pairTests_.close();
  }

  void into(py::dict& structure) const {
    structure["is_leaf"] = asBoolArray(isLeaf_);
    structure["router_kind"] = asArray(kind_);
    children_.into(structure, "child_offsets", "children");
    features_.into(structure, "feature_offsets", "features");
    routingFeatures_.into(structure, "routing_feature_offsets", "routing_features");
    bins_.into(structure, "bin_offsets", "bin_to_child");
    thresholds_.into(structure, "threshold_offsets", "thresholds");
    categories_.into(structure, "category_offsets", "categories");
    peelOrder_.into(structure, "peel_offsets", "peel_order");
    termRows_.into(structure, "term_offsets", "term_rows");
    // Weights and spreads are written without offsets of their own. They share term_offsets, which
    // requires a router to have one weight and one spread per row.
    structure["term_weights"] = asArray(termWeights_.values);
    structure["term_spreads"] = asArray(termSpreads_.values);
    structure["bias"] = asArray(bias_);
    pairTests_.into(structure);
  }

 private:
  template <typename Concrete>
  void addRouter(const Concrete& router) {
    // The kind is a compile-time constant, so a branch is instantiated only for the router type
    // that has the members it reads; a plain if would not compile for the others.
    constexpr RouterKind kind = kindOf<Concrete>();
    if constexpr (kind == RouterKind::Univariate) {
      thresholds_.values.insert(thresholds_.values.end(), router.thresholds().begin(), router.thresholds().end());
    }
    if constexpr (kind == RouterKind::Categorical) {
      categories_.values.insert(categories_.values.end(), router.featureIndices.begin(), router.featureIndices.end());
      for (const CategoricalRouterNode& test : router.routerNodes) {
        // Leaves of the router add no category, so the range holds the split categories of the
        // inner nodes in routerNodes order.
        if (!test.isLeaf) peelOrder_.values.push_back(static_cast<std::int64_t>(test.splitCategory));
      }
    }
    if constexpr (kind == RouterKind::Pair) pairTests_.add(router);
    if constexpr (kind == RouterKind::Oblique) {
      termRows_.values.insert(termRows_.values.end(), router.rows().begin(), router.rows().end());
      termWeights_.values.insert(termWeights_.values.end(), router.weights().begin(), router.weights().end());
      termSpreads_.values.insert(termSpreads_.values.end(), router.spreads().begin(), router.spreads().end());
      bias_.back() = router.bias();
    }
  }

  std::vector<std::uint8_t> isLeaf_;
  std::vector<std::int8_t> kind_;
  Ragged<std::int64_t> children_, features_, routingFeatures_, bins_, categories_, peelOrder_, termRows_;
  Ragged<double> thresholds_, termWeights_, termSpreads_;
  std::vector<double> bias_;
  PairTests pairTests_;
};

py::dict commonStructure(const LumardTree& tree) {
  RoutingArrays routing;
  for (const ShapeFunctionNode& node : tree.nodes) routing.add(tree, node);
  py::dict structure;
  routing.into(structure);
  structure["root"] = tree.rootIndex;
  structure["n_features"] = tree.nFeatures;
  if (tree.missingInTraining) {
    structure["missing_columns"] = asArray(std::vector<std::int64_t>(tree.missingInTraining->begin(),
                                                                     tree.missingInTraining->end()));
  } else {
    structure["missing_columns"] = py::none();
  }
  return structure;
}

// A (rows, columns) array of doubles, row r from rowOf(r) (columns values).
template <typename RowOf>
py::array_t<double> table(std::size_t rows, std::size_t columns, RowOf rowOf) {
  // A new array is in row-major order, so the cells of a row are adjacent and rowOf can fill them
  // through one pointer.
  py::array_t<double> array({rows, columns});
  auto out = array.mutable_unchecked<2>();
  for (std::size_t r = 0; r < rows; ++r) rowOf(r, &out(r, 0));
  return array;
}

// The models of linear leaves, node by node and, within a node, output by
// output: the terms of output o of node i are entry i * nOutputs + o.
class LinearLeafArrays {
 public:
  explicit LinearLeafArrays(const RegressionLumardTree& tree)
      : intercepts_(tree.nodes.size() * tree.nOutputs, std::numeric_limits<double>::quiet_NaN()) {
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const LinearLeaf* model = tree.linearLeaf(i);
      linear_.push_back(model != nullptr ? 1 : 0);
      for (std::size_t o = 0; o < tree.nOutputs; ++o) {
        if (model == nullptr) {
          columns_.close();
          continue;
        }
        const LinearTerms& terms = model->at(o);
        columns_.close(terms.columns);
        weights_.insert(weights_.end(), terms.weights.begin(), terms.weights.end());
        means_.insert(means_.end(), terms.means.begin(), terms.means.end());
        spreads_.insert(spreads_.end(), terms.spreads.begin(), terms.spreads.end());
        intercepts_[i * tree.nOutputs + o] = terms.intercept;
      }
    }
  }

  void into(py::dict& structure, std::size_t nOutputs) const {
    structure["linear_leaf"] = asBoolArray(linear_);
    columns_.into(structure, "leaf_term_offsets", "leaf_term_columns");
    structure["leaf_term_weights"] = asArray(weights_);
    structure["leaf_term_means"] = asArray(means_);
    structure["leaf_term_spreads"] = asArray(spreads_);
    structure["leaf_intercepts"] = table(linear_.size(), nOutputs, [&](std::size_t i, double* row) {
      std::copy(intercepts_.begin() + i * nOutputs, intercepts_.begin() + (i + 1) * nOutputs, row);
    });
  }

 private:
  std::vector<std::uint8_t> linear_;
  Ragged<std::int64_t> columns_;
  std::vector<double> weights_, means_, spreads_;
  std::vector<double> intercepts_;  // row-major (node, output)
};

}  // namespace

py::dict structureOf(const ClassificationLumardTree& tree) {
  py::dict structure = commonStructure(tree);
  const std::size_t n = tree.nodes.size();
  std::vector<std::int64_t> classOffsets{0};
  // Running totals: outputs with 2 and 3 classes give {0, 2, 5}. Output 1 owns columns 2 to 4 of
  // class_weights, and the last total is the table's width.
  for (const unsigned long classes : tree.nClassesPerOutput) classOffsets.push_back(classOffsets.back() + classes);
  structure["class_offsets"] = asArray(classOffsets);
  structure["class_weights"] = table(n, classOffsets.back(), [&](std::size_t i, double* row) {
    // std::copy returns the position after its last write, so each output starts where the
    // previous one ended.
    for (const auto& output : tree.nodeClassWeights.at(i)) row = std::copy(output.begin(), output.end(), row);
  });
  std::vector<double> weights(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One output is enough for the node's weight; adding up all of them would count a sample once
    // per output. at(0) needs at least one output.
    const auto& first = tree.nodeClassWeights.at(i).at(0);
    weights[i] = 0.0;
    for (const double w : first) weights[i] += w;
  }
  // No sample count is taken from a classification tree, so each node gets -1.
  structure["n_samples"] = asArray(std::vector<std::int64_t>(n, -1));
  structure["weighted_n_samples"] = asArray(weights);
  structure["n_outputs"] = tree.nClassesPerOutput.size();
  return structure;
}

py::dict structureOf(const RegressionLumardTree& tree) {
  py::dict structure = commonStructure(tree);
  const std::size_t n = tree.nodes.size();
  structure["value"] = table(n, tree.nOutputs, [&](std::size_t i, double* row) {
    const auto& values = tree.leafValues.at(i);
    std::copy(values.begin(), values.end(), row);
  });
  // Per output (sum of w * y, sum of w * y * y) over the node's training rows; NaN where the tree keeps none
  // (absolute error).
  py::array_t<double> moments({n, static_cast<std::size_t>(tree.nOutputs), std::size_t{2}});
  double* out = moments.mutable_data();
  const std::vector<std::array<float, 2>> none;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& kept = i < tree.nodeMoments.size() ? tree.nodeMoments[i] : none;
    for (std::size_t o = 0; o < tree.nOutputs; ++o) {
      for (std::size_t k = 0; k < 2; ++k) {
        *out++ = o < kept.size() ? static_cast<double>(kept[o][k]) : std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  structure["moments"] = moments;
  std::vector<std::int64_t> counts(tree.nodeNumSamples.begin(), tree.nodeNumSamples.end());
  structure["n_samples"] = asArray(counts);
  structure["weighted_n_samples"] = asArray(std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
  structure["n_outputs"] = tree.nOutputs;
  LinearLeafArrays(tree).into(structure, tree.nOutputs);
  return structure;
}

}  // namespace lumard
