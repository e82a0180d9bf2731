// The Pombrel extension module: argument checking and conversion around one
// call of the TAO sweep driver.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bindings/lumard_tree_wrappers.hpp"
#include "bindings/read_only_view.hpp"
#include "bindings/tree_guard.hpp"
#include "routers/oblique/oblique_path_cache.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/interruption.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/sweep_driver.hpp"

namespace py = pybind11;

namespace {

using lumard::bindings::ClassificationLumardTreePy;
using lumard::bindings::CArray;
using lumard::bindings::readOnlyView;
using lumard::bindings::RegressionLumardTreePy;
using lumard::bindings::TreeGuard;

constexpr const char* kFunctionDoc =
    "Refine a fitted ClassificationLumardTree or RegressionLumardTree in place. X is (n_samples, n_features) "
    "float32; y is 1-D class labels (uint) or float targets matching the tree type. Runs up to n_runs bottom-up "
    "sweeps. In weighted reward units, lambda_ penalizes single-feature routers by lambda_ * nodeSampleCount and "
    "pair routers by tao_pair_scale * lambda_ * nodeSampleCount; dummy routers are unpenalized. n_jobs (keyword-only) "
    "is the number of threads one refinement uses: 1 starts none, -1 uses every core, -2 all but one, and so on; "
    "every value gives the same tree. oblique (keyword-only) lets nodes with two children also route on a sparse "
    "hyperplane w.x + b, penalized by lambda_ * nodeSampleCount per feature with a non-zero weight. "
    "penalty_scope (keyword-only) \"tree\" prices every split by the root's sample count instead of its node's. "
    "oblique_cache (keyword-only) is an ObliquePathCache that remembers the oblique paths of node problems met "
    "again, across calls; it changes no result, only the time. oblique_points (keyword-only, at least 2) is the "
    "number of L1 strengths on each node's oblique path: fewer cost less and try fewer sparsities. "
    "oblique_tolerance (keyword-only, in (0, 1)) is the largest violation of the optimality conditions each point "
    "of the path may keep: larger ends its solves sooner. "
    "oblique_sample_rows (keyword-only, None or at least 2) solves the path of a node whose care set has more "
    "training rows than this on a sample of this many, stratified by label and drawn in proportion to weight, the "
    "same for the same node problem; its routers are still scored on every row, so none is installed unless it "
    "betters the whole node. "
    "max_oblique_features (keyword-only, None or at least 1) caps the non-zero weights of an oblique router: each "
    "node's path stops at its first point with more. "
    "leaf_model (keyword-only) \"linear\" lets the leaves of a squared-error RegressionLumardTree predict a sparse "
    "weighted lasso fit of their rows over the columns of X, with its intercept, each non-zero weight penalized by "
    "lambda_ * the leaf's sample count (the root's with penalty_scope \"tree\"); \"constant\" (the default) keeps "
    "means and medians. "
    "A KeyboardInterrupt (Ctrl-C) stops a refinement on the main thread within about a second and leaves the tree "
    "as its last completed node optimisation left it: a valid tree whose statistics are those of its routing. A "
    "refinement holds the tree alone; other threads that use the tree meanwhile wait until it ends.";

constexpr const char* kCacheDoc =
    "Remembers the L1 logistic paths of oblique candidates, keyed by a digest of each node problem, for "
    "refinements that meet the same node problems again (a path of penalties, trees on overlapping rows). "
    "Pass it as Pombrel(..., oblique=True, oblique_cache=cache); results are those without it. capacity bounds "
    "the paths kept, the least recently used going first.";

void requireDimensions(const py::array& array, const char* name, const char* expected, bool ok) {
  if (!ok) {
    throw std::invalid_argument(std::string(name) + " must be " + expected + "; got ndim=" +
                                std::to_string(array.ndim()));
  }
}

// The value of a number argument; NaN for anything that is not a number, so
// that it fails the same check.
double numberOrNaN(const py::object& value) {
  const double result = PyFloat_AsDouble(value.ptr());
  if (result == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::numeric_limits<double>::quiet_NaN();
  }
  return result;
}

// The LumardTrees helpers that turn what a scikit-learn user passes (lists,
// DataFrames, memory maps) into arrays, and check values the engine would take
// and be misled by.
class Inputs {
 public:
  Inputs() : helpers_(py::module_::import("LumardTrees._refinement_inputs")) {}

  template <typename T>
  CArray<T> array(const py::object& value, const char* name) const {
    return CArray<T>(helpers_.attr("dense")(value, name, py::dtype::of<T>()));
  }

  template <typename... Args>
  py::object operator()(const char* helper, Args&&... args) const {
    return helpers_.attr(helper)(std::forward<Args>(args)...);
  }

 private:
  py::module_ helpers_;
};

// The value of an integer argument (Python's or NumPy's, not a bool) within
// [lowest, highest]; `message` is the error of anything else.
long long integerWithin(const py::object& value, long long lowest, long long highest, const char* message) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) throw std::invalid_argument(message);
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    PyErr_Clear();  // an array of several integers, say
    throw std::invalid_argument(message);
  }
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || result < lowest || result > highest) throw std::invalid_argument(message);
  return result;
}

// joblib's convention: n >= 1 threads, -1 one per core, -2 all cores but one, ...
unsigned jobCount(const py::object& nJobs) {
  constexpr const char* kMessage = "n_jobs must be a non-zero integer: a number of threads, or -1 for every core";
  const long long requested =
      integerWithin(nJobs, std::numeric_limits<long long>::min(), std::numeric_limits<int>::max(), kMessage);
  if (requested == 0) throw std::invalid_argument(kMessage);
  if (requested > 0) return static_cast<unsigned>(requested);
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1LL, cores + 1 + requested));
}

// Python's bools and NumPy's, nothing else: 0 and 1 are refused like any other value.
bool obliqueSwitch(const py::object& oblique) {
  if (!PyBool_Check(oblique.ptr()) && !PyArray_IsScalar(oblique.ptr(), Bool)) {
    throw std::invalid_argument("oblique must be a bool: True or False");
  }
  return PyObject_IsTrue(oblique.ptr()) == 1;
}

// A path of one point would hold only the all-zero hyperplane.
unsigned obliquePoints(const py::object& points) {
  return static_cast<unsigned>(
      integerWithin(points, 2, std::numeric_limits<unsigned>::max(), "oblique_points must be a whole number >= 2"));
}

double obliqueTolerance(const py::object& tolerance) {
  const double value = PyBool_Check(tolerance.ptr()) ? std::nan("") : numberOrNaN(tolerance);
  if (!(value > 0.0 && value < 1.0)) throw std::invalid_argument("oblique_tolerance must be a number in (0, 1)");
  return value;
}

// None (no limit, `unlimited`) or a whole number >= lowest.
std::size_t optionalCount(const py::object& value, long long lowest, std::size_t unlimited, const char* message) {
  if (value.is_none()) return unlimited;
  return static_cast<std::size_t>(integerWithin(value, lowest, std::numeric_limits<long long>::max(), message));
}

// A sample of one row would hold a single label.
std::size_t obliqueSampleRows(const py::object& rows) {
  return optionalCount(rows, 2, tao::RunOptions{}.obliqueSampleRows,
                       "oblique_sample_rows must be None or a whole number >= 2");
}

std::size_t maxObliqueFeatures(const py::object& features) {
  return optionalCount(features, 1, ObliquePathOptions{}.maxFeatures,
                       "max_oblique_features must be None or a whole number >= 1");
}

struct Settings {
  tao::RunOptions options;
  unsigned long long nRuns;
};

ObliquePathCache* obliqueCache(const py::object& cache) {
  if (cache.is_none()) return nullptr;
  if (!py::isinstance<ObliquePathCache>(cache)) {
    throw py::type_error("oblique_cache must be a Pombrel.ObliquePathCache or None; got " +
                         py::repr(cache).cast<std::string>());
  }
  return cache.cast<ObliquePathCache*>();
}

// The option of `name` that `value` names, `first` or `second`; anything else is refused, whatever its type.
template <typename Option>
Option oneOf(const py::object& value, const char* name, std::pair<const char*, Option> first,
             std::pair<const char*, Option> second) {
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    if (text == first.first) return first.second;
    if (text == second.first) return second.second;
  }
  const py::object shortRepr = py::module_::import("reprlib").attr("repr");
  throw std::invalid_argument(std::string(name) + " must be \"" + first.first + "\" or \"" + second.first +
                              "\"; got " + shortRepr(value).cast<std::string>());
}

tao::PenaltyScope penaltyScope(const py::object& value) {
  return oneOf(value, "penalty_scope", std::pair{"node", tao::PenaltyScope::Node},
               std::pair{"tree", tao::PenaltyScope::Tree});
}

tao::LeafModel leafModel(const py::object& value) {
  return oneOf(value, "leaf_model", std::pair{"constant", tao::LeafModel::Constant},
               std::pair{"linear", tao::LeafModel::Linear});
}

// Linear leaves are least-squares fits: under absolute error each would be a
// linear program per leaf and per point of its path. `holds` says whether
// the tree, which `tree` names, can hold them.
void requireLinearLeavesFit(const tao::RunOptions& options, bool holds, const char* tree) {
  if (options.leafModel == tao::LeafModel::Linear && !holds) {
    throw std::invalid_argument(std::string("leaf_model=\"linear\" needs a RegressionLumardTree fitted with "
                                            "criterion=\"squared_error\"; got ") + tree);
  }
}

// The checks that come after the engine's own, in this order, and before
// anything changes: lambda_, n_runs, the weights, the targets, X's columns, n_jobs,
// oblique, penalty_scope, oblique_cache, oblique_points, oblique_tolerance,
// oblique_sample_rows, max_oblique_features, leaf_model.
class ValueChecks {
 public:
  ValueChecks(const Inputs& inputs, py::object tree, py::object X, py::object weights, py::object lambda,
              py::object nRuns, double pairScale, py::object nJobs, py::object oblique, py::object scope,
              py::object cache, py::object points, py::object tolerance, py::object sampleRows,
              py::object maxFeatures, py::object leafModel, arma::uword nFeatures)
      : inputs_(inputs), tree_(std::move(tree)), X_(std::move(X)), weights_(std::move(weights)),
        lambda_(std::move(lambda)), nRuns_(std::move(nRuns)), nJobs_(std::move(nJobs)), oblique_(std::move(oblique)),
        scope_(std::move(scope)), cache_(std::move(cache)), points_(std::move(points)),
        tolerance_(std::move(tolerance)), sampleRows_(std::move(sampleRows)), maxFeatures_(std::move(maxFeatures)),
        leafModel_(std::move(leafModel)), pairScale_(pairScale), nFeatures_(nFeatures) {}

  template <typename CheckTargets>
  Settings run(CheckTargets checkTargets) const {
    const double lambda = inputs_("penalty", lambda_).cast<double>();
    const auto nRuns = inputs_("run_count", nRuns_).cast<unsigned long long>();
    if (!weights_.is_none()) inputs_("check_weights", weights_);
    checkTargets();
    inputs_("check_columns", tree_, X_, nFeatures_);
    Settings settings{{}, nRuns};
    settings.options.lambda = lambda;
    settings.options.pairScale = pairScale_;
    settings.options.nJobs = jobCount(nJobs_);
    settings.options.oblique = obliqueSwitch(oblique_);
    settings.options.penaltyScope = penaltyScope(scope_);
    settings.options.obliqueCache = obliqueCache(cache_);
    settings.options.obliquePath.points = obliquePoints(points_);
    settings.options.obliquePath.tolerance = obliqueTolerance(tolerance_);
    settings.options.obliqueSampleRows = obliqueSampleRows(sampleRows_);
    settings.options.obliquePath.maxFeatures = maxObliqueFeatures(maxFeatures_);
    settings.options.leafModel = leafModel(leafModel_);
    return settings;
  }

  const Inputs& inputs() const { return inputs_; }

 private:
  const Inputs& inputs_;
  py::object tree_, X_, weights_, lambda_, nRuns_, nJobs_, oblique_, scope_, cache_, points_, tolerance_, sampleRows_,
      maxFeatures_, leafModel_;
  double pairScale_;
  arma::uword nFeatures_;
};

// The weight row, and the converted weights for the later value check (None
// when every sample weighs 1).
std::pair<arma::Row<float>, py::object> sampleWeights(const Inputs& inputs, const py::object& sampleWeight,
                                                      arma::uword nSamples) {
  if (sampleWeight.is_none()) return {arma::Row<float>(nSamples, arma::fill::ones), py::none()};
  const CArray<float> weights = inputs.array<float>(sampleWeight, "sample_weight");
  requireDimensions(weights, "sample_weight", "1-D", weights.ndim() == 1);
  if (static_cast<arma::uword>(weights.shape(0)) != nSamples) {
    throw std::invalid_argument("sample_weight length must equal X.shape[0]");
  }
  return {arma::Row<float>(weights.data(), nSamples), weights};
}

// Number of outputs of a 1-D or 2-D target array whose rows are samples.
arma::uword outputsOf(const py::array& y) {
  requireDimensions(y, "y", "1-D (n_samples,) or 2-D (n_samples, n_outputs)", y.ndim() == 1 || y.ndim() == 2);
  return y.ndim() == 1 ? 1 : y.shape(1);
}

void requireSampleCount(const py::array& y, arma::uword nSamples) {
  if (static_cast<arma::uword>(y.shape(0)) != nSamples) {
    throw std::invalid_argument("y.shape[0] must equal X.shape[0] (number of samples)");
  }
}

// The registered Python type of a wrapper, or null when LumardTrees has not
// registered it (not imported).
bool isInstanceOf(const py::object& tree, const std::type_info& wrapper) {
  const py::detail::type_info* info = py::detail::get_type_info(wrapper);
  if (info == nullptr) return false;
  const int result = PyObject_IsInstance(tree.ptr(), reinterpret_cast<PyObject*>(info->type));
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

template <typename Wrapper>
auto& nativeTree(Wrapper& wrapper) {
  if (!wrapper.tree) throw py::reference_cast_error();
  return *wrapper.tree;
}

void requireFitted(bool fitted) {
  if (!fitted) throw std::logic_error("Pombrel: model is not fitted");
}

// Python runs signal handlers (Ctrl-C's raises KeyboardInterrupt) on the main
// thread only, and only with the interpreter lock. A refinement on the main
// thread takes the lock back when the engine asks whether to stop, at most
// once per interval, and runs them; what they raise stops the refinement and
// is raised once the engine has stopped.
class SignalPoll {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  bool operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + kInterval;
    const py::gil_scoped_acquire acquired;
    if (PyErr_CheckSignals() == 0) return false;
    raised_ = py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
    return true;
  }

  // Raises what a handler raised; called with the interpreter lock.
  [[noreturn]] void raise() {
    PyErr_SetRaisedException(raised_.release().ptr());
    throw py::error_already_set();
  }

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
  py::object raised_;
};

bool onMainThread() {
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

void runReleased(tao::TaoAdapter& adapter, Settings settings) {
  SignalPoll poll;
  if (onMainThread()) settings.options.interrupted = [&poll] { return poll(); };
  try {
    py::gil_scoped_release release;
    tao::optimize(adapter, settings.nRuns, settings.options);
  } catch (const tao::Interrupted&) {
    poll.raise();
  }
}

// Labels are mapped to class numbers through the tree's classes_; labels
// that are not among them are refused with the value checks.
void refineClassification(const py::object& tree, const arma::Mat<float>& X, const py::object& y,
                          const arma::Row<float>& weights, const ValueChecks& checks) {
  auto& wrapper = tree.cast<ClassificationLumardTreePy&>();
  const TreeGuard::Writing writing(wrapper.guard);
  ClassificationLumardTree& native = nativeTree(wrapper);
  const py::tuple mapped = checks.inputs()("class_numbers", tree, y);
  const CArray<unsigned long> labels(mapped[0]);
  const arma::uword nOutputs = outputsOf(labels);
  requireSampleCount(labels, X.n_cols);
  const arma::Mat<unsigned long> targets(labels.data(), nOutputs, X.n_cols);
  const bool fitted = native.fitted;
  tao::ClassificationTaoAdapter adapter(native, X, targets, weights);
  requireFitted(fitted);
  const py::object unknownLabels = mapped[1];
  const Settings settings = checks.run([&] {
    if (!unknownLabels.is_none()) throw std::invalid_argument(unknownLabels.cast<std::string>());
  });
  requireLinearLeavesFit(settings.options, false, "a ClassificationLumardTree");
  runReleased(adapter, settings);
}

void refineRegression(const py::object& tree, const arma::Mat<float>& X, const py::object& y,
                      const arma::Row<float>& weights, const ValueChecks& checks) {
  auto& wrapper = tree.cast<RegressionLumardTreePy&>();
  const TreeGuard::Writing writing(wrapper.guard);
  RegressionLumardTree& native = nativeTree(wrapper);
  const CArray<float> values = checks.inputs().array<float>(y, "y");
  const arma::uword nOutputs = outputsOf(values);
  requireSampleCount(values, X.n_cols);
  const arma::Mat<float> targets = readOnlyView(values, nOutputs, X.n_cols);
  const bool fitted = native.fitted;
  tao::RegressionTaoAdapter adapter(native, X, targets, weights);
  requireFitted(fitted);
  adapter.checkOutputCount();
  const Settings settings = checks.run([&] { checks.inputs()("check_targets", values); });
  requireLinearLeavesFit(settings.options, native.criterion() == LearningCriterion::SquaredError,
                         "a tree fitted with criterion=\"absolute_error\"");
  runReleased(adapter, settings);
}

void refine(const py::object& tree, const py::object& X, const py::object& y, const py::object& sampleWeight,
            const py::object& nRuns, const py::object& lambda, const py::object& pairScale, const py::object& nJobs,
            const py::object& oblique, const py::object& scope, const py::object& cache, const py::object& points,
            const py::object& tolerance, const py::object& sampleRows, const py::object& maxFeatures,
            const py::object& leafModel) {
  const double scale = numberOrNaN(pairScale);
  if (!std::isfinite(scale) || scale < 0.0) {
    throw std::invalid_argument("tao_pair_scale must be finite and non-negative");
  }
  const Inputs inputs;
  const CArray<float> samples = inputs.array<float>(X, "X");
  requireDimensions(samples, "X", "2-D (n_samples, n_features)", samples.ndim() == 2);
  const arma::uword nSamples = samples.shape(0);
  const arma::uword nFeatures = samples.shape(1);
  // A C-contiguous (samples, features) buffer is the column-major features x
  // samples matrix the engine works on; bind it without copying.
  const arma::Mat<float> matrix = readOnlyView(samples, nFeatures, nSamples);
  const auto [weights, weightValues] = sampleWeights(inputs, sampleWeight, nSamples);
  const ValueChecks checks(inputs, tree, X, weightValues, lambda, nRuns, scale, nJobs, oblique, scope, cache, points,
                           tolerance, sampleRows, maxFeatures, leafModel, nFeatures);

  if (isInstanceOf(tree, typeid(ClassificationLumardTreePy))) {
    refineClassification(tree, matrix, y, weights, checks);
  } else if (isInstanceOf(tree, typeid(RegressionLumardTreePy))) {
    refineRegression(tree, matrix, y, weights, checks);
  } else {
    throw std::runtime_error(
        "Pombrel: tree type is not supported; expected a ClassificationLumardTree or RegressionLumardTree from "
        "LumardTrees");
  }
}

}  // namespace

PYBIND11_MODULE(Pombrel, m) {
  if (_import_array() < 0) {
    PyErr_Clear();
    throw std::runtime_error(
        "Pombrel: numpy.core.multiarray failed to import; ensure numpy is installed and importable before importing "
        "this module");
  }
  m.doc() = "Pombrel (TAO) refinement for fitted lumard trees.";
  // Every argument is taken as it comes and converted by `refine`, so that a
  // list, a DataFrame or a value out of range meets our checks and messages
  // rather than a signature mismatch that prints the arrays.
  m.def("Pombrel", &refine, py::arg("tree"), py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
        py::arg("n_runs") = py::int_(10), py::arg("lambda_") = py::float_(0.0), py::arg("tao_pair_scale") = py::float_(1.1),
        py::kw_only(), py::arg("n_jobs") = py::int_(1), py::arg("oblique") = py::bool_(false),
        py::arg("penalty_scope") = py::str("node"), py::arg("oblique_cache") = py::none(),
        py::arg("oblique_points") = py::int_(kObliquePathPoints),
        py::arg("oblique_tolerance") = py::float_(kObliqueTolerance), py::arg("oblique_sample_rows") = py::none(),
        py::arg("max_oblique_features") = py::none(), py::arg("leaf_model") = py::str("constant"), kFunctionDoc);
  py::class_<ObliquePathCache, std::shared_ptr<ObliquePathCache>>(m, "ObliquePathCache", kCacheDoc)
      .def(py::init<std::size_t>(), py::arg("capacity") = 4096)
      .def("__len__", &ObliquePathCache::size)
      .def_property_readonly("capacity", &ObliquePathCache::capacity)
      .def_property_readonly("hits", &ObliquePathCache::hits, "Problems answered from the cache so far.")
      .def_property_readonly("misses", &ObliquePathCache::misses, "Problems solved so far.");
}
