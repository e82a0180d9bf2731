// Pombrel._engine: the native half of Pombrel.Pombrel. Its functions take
// what the package has checked and converted (typed arrays, plain numbers,
// enums, the tree's native wrapper), hold the tree, release the interpreter
// lock and run the engine. It imports no Python module: NumPy's C API is
// loaded once, when the module is.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include "bindings/lumard_tree_wrappers.hpp"
#include "bindings/tree_refinement.hpp"
#include "routers/oblique/oblique_path_cache.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/run_options.hpp"

namespace py = pybind11;

namespace {

using lumard::bindings::ClassificationLumardTreePy;
using lumard::bindings::RegressionLumardTreePy;
using lumard::bindings::TreeRefinement;

using ClassificationRefinement =
    TreeRefinement<ClassificationLumardTreePy, tao::ClassificationTaoAdapter, unsigned long>;
using RegressionRefinement = TreeRefinement<RegressionLumardTreePy, tao::RegressionTaoAdapter, float>;

constexpr const char* kCacheDoc =
    "Remembers the L1 logistic paths of oblique candidates, keyed by a digest of each node problem, for "
    "refinements that meet the same node problems again (a path of penalties, trees on overlapping rows). "
    "Pass it as Pombrel(..., oblique=True, oblique_cache=cache); results are those without it. capacity bounds "
    "the paths kept, the least recently used going first.";

constexpr const char* kRefinementDoc =
    "Holds the tree alone from construction until close() (or the end of a with block): adapt(X, y, "
    "sample_weight) binds the checked arrays and builds the engine's adapter, returning whether the tree was "
    "fitted; run(...) refines.";

// Whether `tree` is an instance of the type LumardTrees registered for
// `wrapper`; a type not registered (LumardTrees not imported) is no match.
bool isInstanceOf(const py::object& tree, const std::type_info& wrapper) {
  const py::detail::type_info* info = py::detail::get_type_info(wrapper);
  if (info == nullptr) return false;
  const int result = PyObject_IsInstance(tree.ptr(), reinterpret_cast<PyObject*>(info->type));
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

std::optional<std::string> treeKind(const py::object& tree) {
  if (isInstanceOf(tree, typeid(ClassificationLumardTreePy))) return "classification";
  if (isInstanceOf(tree, typeid(RegressionLumardTreePy))) return "regression";
  return std::nullopt;
}

// joblib's convention, for a non-zero n_jobs: n >= 1 threads, -1 one per
// core, -2 all cores but one, ...
unsigned threadCount(long long nJobs) {
  if (nJobs > 0) return static_cast<unsigned>(nJobs);
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1LL, cores + 1 + nJobs));
}

// None for the sample rows and the features: no limit.
tao::RunOptions runOptions(double lambda, double pairScale, long long nJobs, bool oblique, tao::PenaltyScope scope,
                           ObliquePathCache* cache, unsigned points, double tolerance,
                           std::optional<std::size_t> sampleRows, std::optional<std::size_t> maxFeatures) {
  tao::RunOptions options;
  options.lambda = lambda;
  options.pairScale = pairScale;
  options.nJobs = threadCount(nJobs);
  options.oblique = oblique;
  options.penaltyScope = scope;
  options.obliqueCache = cache;
  options.obliquePath.points = points;
  options.obliquePath.tolerance = tolerance;
  options.obliqueSampleRows = sampleRows.value_or(options.obliqueSampleRows);
  options.obliquePath.maxFeatures = maxFeatures.value_or(options.obliquePath.maxFeatures);
  return options;
}

template <typename Refinement, typename Wrapper>
py::class_<Refinement> defineRefinement(py::module_& m, const char* name) {
  py::class_<Refinement> refinement(m, name, kRefinementDoc);
  refinement.def(py::init<Wrapper&>(), py::arg("tree"), py::keep_alive<1, 2>())
      .def("adapt", &Refinement::adapt, py::arg("X").noconvert(), py::arg("y").noconvert(),
           py::arg("sample_weight").noconvert())
      .def(
          "run",
          [](Refinement& self, unsigned long long nRuns, double lambda, double pairScale, long long nJobs,
             bool oblique, tao::PenaltyScope scope, ObliquePathCache* cache, unsigned points, double tolerance,
             std::optional<std::size_t> sampleRows, std::optional<std::size_t> maxFeatures, bool onMainThread) {
            self.run(nRuns,
                     runOptions(lambda, pairScale, nJobs, oblique, scope, cache, points, tolerance, sampleRows,
                                maxFeatures),
                     onMainThread);
          },
          py::arg("n_runs"), py::arg("lambda_"), py::arg("tao_pair_scale"), py::arg("n_jobs"), py::arg("oblique"),
          py::arg("penalty_scope"), py::arg("oblique_cache").none(true), py::arg("oblique_points"),
          py::arg("oblique_tolerance"), py::arg("oblique_sample_rows").none(true),
          py::arg("max_oblique_features").none(true), py::arg("main_thread"))
      .def("close", &Refinement::close)
      .def("__enter__", [](Refinement& self) -> Refinement& { return self; }, py::return_value_policy::reference)
      .def("__exit__", [](Refinement& self, const py::args&) { self.close(); });
  return refinement;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  if (_import_array() < 0) {
    PyErr_Clear();
    throw std::runtime_error(
        "Pombrel: numpy.core.multiarray failed to import; ensure numpy is installed and importable before importing "
        "this module");
  }
  // pybind11 reads NumPy's C API on its first use of an array; reading it now
  // keeps every later call from importing anything.
  py::detail::npy_api::get();
  m.doc() = "The native half of Pombrel.Pombrel: typed functions over the arguments the package has checked.";

  m.attr("OBLIQUE_PATH_POINTS") = kObliquePathPoints;
  m.attr("OBLIQUE_TOLERANCE") = kObliqueTolerance;
  m.def("tree_kind", &treeKind, py::arg("tree"),
        "\"classification\" or \"regression\" for a tree of those LumardTrees types, None for anything else.");
  py::enum_<tao::PenaltyScope>(m, "PenaltyScope")
      .value("node", tao::PenaltyScope::Node)
      .value("tree", tao::PenaltyScope::Tree);
  py::class_<ObliquePathCache, std::shared_ptr<ObliquePathCache>>(m, "ObliquePathCache", kCacheDoc)
      .def(py::init<std::size_t>(), py::arg("capacity") = 4096)
      .def("__len__", &ObliquePathCache::size)
      .def_property_readonly("capacity", &ObliquePathCache::capacity)
      .def_property_readonly("hits", &ObliquePathCache::hits, "Problems answered from the cache so far.")
      .def_property_readonly("misses", &ObliquePathCache::misses, "Problems solved so far.");
  defineRefinement<ClassificationRefinement, ClassificationLumardTreePy>(m, "ClassificationRefinement");
  defineRefinement<RegressionRefinement, RegressionLumardTreePy>(m, "RegressionRefinement")
      .def("check_output_count", [](RegressionRefinement& self) { self.adapter().checkOutputCount(); });
}
