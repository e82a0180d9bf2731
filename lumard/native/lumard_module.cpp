// The native half of LumardTrees: the registered tree types and the loops
// that fit and predict, run without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>

#include "bindings/lumard_tree_wrappers.hpp"
#include "bindings/read_only_view.hpp"
#include "decision_paths.hpp"
#include "l1_logistic_path_binding.hpp"
#include "linear_leaf_path_binding.hpp"
#include "model/tree_walker.hpp"
#include "tree_compaction.hpp"
#include "tree_description.hpp"
#include "tree_fitting.hpp"
#include "tree_restoration.hpp"
#include "tree_structure.hpp"

namespace py = pybind11;
using lumard::bindings::ClassificationLumardTreePy;
using lumard::bindings::RegressionLumardTreePy;

namespace {

using lumard::bindings::CArray;

// A C-contiguous (rows, columns) array seen as the column-major columns x
// rows matrix. The Python layer hands over arrays of the right type and
// layout; fitting and prediction only read them.
template <typename T>
const arma::Mat<T> columnMajorView(const CArray<T>& array) {
  return lumard::bindings::readOnlyView(array, array.shape(1), array.shape(0));
}

lumard::TreeOptions treeOptions(const py::dict& options) {
  lumard::TreeOptions result;
  result.criterion = static_cast<LearningCriterion>(options["criterion"].cast<int>());
  result.maxDepth = options["max_depth"].cast<unsigned long>();
  result.minSamplesSplit = options["min_samples_split"].cast<unsigned long>();
  result.minSamplesLeaf = options["min_samples_leaf"].cast<unsigned long>();
  result.minImpurityDecrease = options["min_impurity_decrease"].cast<double>();
  result.minWeightFractionLeaf = options["min_weight_fraction_leaf"].cast<double>();
  result.maxLeafNodes = options["max_leaf_nodes"].cast<unsigned long>();
  result.router.maxLeaves = options["router_max_leaves"].cast<unsigned long>();
  result.router.maxDepth = options["router_max_depth"].cast<unsigned long>();
  result.router.minSamplesLeaf = options["router_min_samples_leaf"].cast<unsigned long>();
  result.router.minImpurityDecrease = options["router_min_impurity_decrease"].cast<double>();
  result.router.pairCandidateCount = options["pair_candidates"].cast<unsigned long>();
  result.categoricalGroups = options["categorical_features"].cast<std::vector<std::vector<unsigned long long>>>();
  return result;
}

// Fits a fresh tree and swaps it in only when fitting succeeded, so a failed
// fit leaves the previous tree as it was.
template <typename Wrapper, typename Target, typename Fit>
void fit(Wrapper& self, CArray<float> X, CArray<Target> y, CArray<float> weights, const py::dict& options, Fit fitTree) {
  const lumard::TreeOptions parsed = treeOptions(options);
  const arma::Mat<float> samples = columnMajorView(X);
  const arma::Mat<Target> targets = columnMajorView(y);
  const arma::Row<float> w(const_cast<float*>(weights.data()), weights.shape(0), false, true);
  auto tree = std::make_unique<typename decltype(self.tree)::element_type>();
  {
    py::gil_scoped_release release;
    fitTree(*tree, samples, targets, w, parsed);
  }
  tree->nFeatures = samples.n_rows;
  lumard::bindings::replaceTree(self, std::move(tree));
}

std::vector<unsigned long> leavesOfRows(const LumardTree& tree, const WalkPlan& plan, const CArray<float>& X) {
  const arma::Mat<float> samples = columnMajorView(X);
  py::gil_scoped_release release;
  return leavesOf(tree, plan, samples);
}

py::array_t<long long> nodeIds(const std::vector<unsigned long>& ids) {
  py::array_t<long long> result(ids.size());
  std::copy(ids.begin(), ids.end(), result.mutable_data());
  return result;
}

py::array_t<long long> apply(const LumardTree& tree, const WalkPlan& plan, CArray<float> X) {
  return nodeIds(leavesOfRows(tree, plan, X));
}

// The class of largest weight per output; the lowest class on ties.
py::array_t<unsigned long long> predictClasses(const ClassificationLumardTree& tree, const WalkPlan& plan,
                                               CArray<float> X) {
  const std::vector<unsigned long> leaves = leavesOfRows(tree, plan, X);
  const std::size_t nOutputs = tree.nClassesPerOutput.size();
  py::array_t<unsigned long long> result({leaves.size(), nOutputs});
  auto out = result.mutable_unchecked<2>();
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto& classWeights = tree.nodeClassWeights.at(leaves[i]);
    for (std::size_t o = 0; o < nOutputs; ++o) {
      const auto& w = classWeights.at(o);
      out(i, o) = std::max_element(w.begin(), w.end()) - w.begin();
    }
  }
  return result;
}

// Normalised class weights; a leaf no sample reached gives equal probabilities.
py::list predictProba(const ClassificationLumardTree& tree, const WalkPlan& plan, CArray<float> X) {
  const std::vector<unsigned long> leaves = leavesOfRows(tree, plan, X);
  py::list outputs;
  for (std::size_t o = 0; o < tree.nClassesPerOutput.size(); ++o) {
    const std::size_t K = tree.nClassesPerOutput[o];
    py::array_t<double> proba({leaves.size(), K});
    auto out = proba.mutable_unchecked<2>();
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const auto& w = tree.nodeClassWeights.at(leaves[i]).at(o);
      double total = 0.0;
      for (std::size_t c = 0; c < K; ++c) total += w.at(c);
      for (std::size_t c = 0; c < K; ++c) out(i, c) = total > 0.0 ? w[c] / total : 1.0 / static_cast<double>(K);
    }
    outputs.append(proba);
  }
  return outputs;
}

// What each row's leaf predicts: its value, or its linear model at the row.
py::array_t<double> predictValues(const RegressionLumardTree& tree, const WalkPlan& plan, CArray<float> X) {
  const arma::Mat<float> samples = columnMajorView(X);
  const std::size_t nOutputs = tree.nOutputs;
  py::array_t<double> result({static_cast<std::size_t>(samples.n_cols), nOutputs});
  double* out = result.mutable_data();
  {
    py::gil_scoped_release release;
    const std::vector<unsigned long> leaves = leavesOf(tree, plan, samples);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const float* row = samples.colptr(i);
      for (std::size_t j = 0; j < nOutputs; ++j) out[i * nOutputs + j] = tree.leafPrediction(leaves[i], j, row);
    }
  }
  return result;
}

// A method or property of Wrapper, taking Args, that calls read(tree,
// args...) on its native tree while nothing changes it.
template <typename Wrapper, typename... Args, typename Read>
auto reading(Read read) {
  return [read](const Wrapper& self, Args... args) {
    return lumard::bindings::whileReading(self, [&](const auto& tree) { return read(tree, std::move(args)...); });
  };
}

// The same as `reading`, with read(tree, plan, args...) given the tree's walk
// plan as well, made without the interpreter lock when the tree changed.
template <typename Wrapper, typename... Args, typename Read>
auto walking(Read read) {
  return [read](const Wrapper& self, Args... args) {
    return lumard::bindings::whileReading(self, [&](const auto& tree) {
      std::shared_ptr<const WalkPlan> plan;
      {
        py::gil_scoped_release release;
        plan = self.walkPlans.of(tree, self.guard.changes());
      }
      return read(tree, *plan, std::move(args)...);
    });
  };
}

// Replaces the tree of `self` with the compacted form of the tree of `source`,
// which is only read meanwhile; returns, per node of the new tree, the id of
// the node of `source` it copies.
template <typename Wrapper>
py::array_t<long long> compactFrom(Wrapper& self, const Wrapper& source, bool mergeEqualLeaves) {
  auto compaction = lumard::bindings::whileReading(source, [&](const auto& tree) {
    py::gil_scoped_release release;
    return lumard::compactedTree(tree, mergeEqualLeaves);
  });
  lumard::bindings::replaceTree(self, std::move(compaction.tree));
  return nodeIds(compaction.sourceIds);
}

py::array reachedBins(const LumardTree& tree) {
  std::vector<std::uint8_t> reached;
  {
    py::gil_scoped_release release;
    reached = lumard::reachedBins(tree);
  }
  return py::array(py::dtype("bool"), {static_cast<py::ssize_t>(reached.size())}, reached.data());
}

// Shape properties shared by both tree types. `_restore` replaces the tree
// with the one a description describes, only once the whole description has
// been read and checked.
template <typename Wrapper, typename Class, typename Restore>
void defineCommon(Class& cls, Restore restore) {
  cls.def(py::init<>())
      .def_property_readonly("fitted", reading<Wrapper>([](const auto& tree) { return tree.fitted; }))
      .def_property_readonly("n_nodes", reading<Wrapper>([](const auto& tree) { return tree.nodes.size(); }))
      .def_property_readonly("n_leaves", reading<Wrapper>([](const auto& tree) { return lumard::leafCount(tree); }))
      .def_property_readonly("depth", reading<Wrapper>([](const auto& tree) { return lumard::treeDepth(tree); }))
      // The estimators set scikit-learn's n_features_in_ only once they are fitted.
      .def_property_readonly("_n_features", reading<Wrapper>([](const auto& tree) { return tree.nFeatures; }))
      .def("_apply", walking<Wrapper, CArray<float>>(apply))
      .def("_decision_path", walking<Wrapper, CArray<float>>(lumard::decisionPaths))
      .def_property_readonly("_criterion",
                             reading<Wrapper>([](const auto& tree) { return static_cast<int>(tree.criterion()); }))
      .def("_to_dict", reading<Wrapper>([](const auto& tree) { return lumard::describeTree(tree); }))
      // (changes, arrays): the tree's structure and how many changes it had
      // seen when it was read; arrays read under the same count are equal.
      .def("_structure",
           [](const Wrapper& self) {
             return lumard::bindings::whileReading(self, [&](const auto& tree) {
               return py::make_tuple(self.guard.changes(), lumard::structureOf(tree));
             });
           })
      .def_property_readonly("_changes", [](const Wrapper& self) { return self.guard.changes(); })
      .def("_reached_bins", reading<Wrapper>(reachedBins))
      .def("_compact_from", compactFrom<Wrapper>, py::arg("source"), py::arg("merge_equal_leaves"))
      .def("_restore", [restore](Wrapper& self, const py::dict& description) {
        lumard::bindings::replaceTree(self, restore(description));
      });
}

}  // namespace

PYBIND11_MODULE(_lumard, m) {
  m.doc() = "Native trees of the LumardTrees package.";
  lumard::defineL1LogisticPath(m);
  lumard::defineLinearLeafPath(m);

  py::class_<ClassificationLumardTreePy> classification(m, "ClassificationLumardTree");
  defineCommon<ClassificationLumardTreePy>(classification, lumard::restoreClassificationTree);
  classification
      .def_property_readonly("_n_outputs",
                             reading<ClassificationLumardTreePy>([](const auto& tree) { return tree.nClassesPerOutput.size(); }))
      .def_property_readonly("_n_classes",
                             reading<ClassificationLumardTreePy>([](const auto& tree) { return tree.nClassesPerOutput; }))
      .def("_fit",
           [](ClassificationLumardTreePy& self, CArray<float> X, CArray<unsigned long> y, CArray<float> w,
              const py::dict& options) { fit(self, std::move(X), std::move(y), std::move(w), options, lumard::fitClassificationTree); })
      .def("_predict", walking<ClassificationLumardTreePy, CArray<float>>(predictClasses))
      .def("_predict_proba", walking<ClassificationLumardTreePy, CArray<float>>(predictProba));

  py::class_<RegressionLumardTreePy> regression(m, "RegressionLumardTree");
  defineCommon<RegressionLumardTreePy>(regression, lumard::restoreRegressionTree);
  regression
      .def_property_readonly("_n_outputs", reading<RegressionLumardTreePy>([](const auto& tree) { return tree.nOutputs; }))
      .def("_fit",
           [](RegressionLumardTreePy& self, CArray<float> X, CArray<float> y, CArray<float> w, const py::dict& options) {
             fit(self, std::move(X), std::move(y), std::move(w), options, lumard::fitRegressionTree);
           })
      .def("_predict", walking<RegressionLumardTreePy, CArray<float>>(predictValues));
}
