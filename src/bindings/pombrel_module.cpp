// The Pombrel extension module: argument checking and conversion around one
// call of the TAO sweep driver.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "bindings/lumard_tree_wrappers.hpp"
#include "tao/classification_tao_adapter.hpp"
#include "tao/regression_tao_adapter.hpp"
#include "tao/sweep_driver.hpp"

namespace py = pybind11;

namespace {

using lumard::bindings::ClassificationLumardTreePy;
using lumard::bindings::RegressionLumardTreePy;

template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

constexpr const char* kFunctionDoc =
    "Refine a fitted ClassificationLumardTree or RegressionLumardTree in place. X is (n_samples, n_features) "
    "float32; y is 1-D class labels (uint) or float targets matching the tree type. Runs up to n_runs bottom-up "
    "sweeps. In weighted reward units, lambda_ penalizes single-feature routers by lambda_ * nodeSampleCount and "
    "pair routers by tao_pair_scale * lambda_ * nodeSampleCount; dummy routers are unpenalized. n_jobs (keyword-only) "
    "is the number of threads one refinement uses: 1 starts none, -1 uses every core, -2 all but one, and so on; "
    "every value gives the same tree.";

void requireDimensions(const py::array& array, const char* name, const char* expected, bool ok) {
  if (!ok) {
    throw std::invalid_argument(std::string(name) + " must be " + expected + "; got ndim=" +
                                std::to_string(array.ndim()));
  }
}

void requireWriteable(const py::array& array) {
  if (!array.writeable()) throw std::domain_error("array is not writeable");
}

arma::Row<float> sampleWeights(const py::object& sampleWeight, arma::uword nSamples) {
  if (sampleWeight.is_none()) return arma::Row<float>(nSamples, arma::fill::ones);
  const CArray<float> weights(sampleWeight);
  requireDimensions(weights, "sample_weight", "1-D", weights.ndim() == 1);
  requireWriteable(weights);
  if (static_cast<arma::uword>(weights.shape(0)) != nSamples) {
    throw std::invalid_argument("sample_weight length must equal X.shape[0]");
  }
  return arma::Row<float>(weights.data(), nSamples);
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
auto& nativeTree(const py::object& tree) {
  auto& wrapper = tree.cast<Wrapper&>();
  if (!wrapper.tree) throw py::reference_cast_error();
  return *wrapper.tree;
}

void requireFitted(bool fitted) {
  if (!fitted) throw std::logic_error("Pombrel: model is not fitted");
}

// joblib's convention: n >= 1 threads, -1 one per core, -2 all cores but one, ...
unsigned jobCount(const py::object& nJobs) {
  constexpr const char* kMessage = "n_jobs must be a non-zero integer: a number of threads, or -1 for every core";
  if (PyBool_Check(nJobs.ptr()) || !PyIndex_Check(nJobs.ptr())) throw std::invalid_argument(kMessage);
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(nJobs.ptr()));
  if (!index) {
    PyErr_Clear();  // an array of several integers, say
    throw std::invalid_argument(kMessage);
  }
  int overflow = 0;
  const long long requested = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || requested == 0 || requested > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(kMessage);
  }
  if (requested > 0) return static_cast<unsigned>(requested);
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1LL, cores + 1 + requested));
}

void runReleased(tao::TaoAdapter& adapter, unsigned long long nRuns, double lambda, double pairScale,
                 const py::object& nJobs) {
  tao::RunOptions options;
  options.lambda = lambda;
  options.pairScale = pairScale;
  options.nJobs = jobCount(nJobs);
  py::gil_scoped_release release;
  tao::optimize(adapter, nRuns, options);
}

void refineClassification(const py::object& tree, const arma::Mat<float>& X, const py::array& y,
                          const arma::Row<float>& weights, unsigned long long nRuns, double lambda,
                          double pairScale, const py::object& nJobs) {
  ClassificationLumardTree& native = nativeTree<ClassificationLumardTreePy>(tree);
  const CArray<unsigned long> labels(y);
  const arma::uword nOutputs = outputsOf(labels);
  requireSampleCount(labels, X.n_cols);
  const arma::Mat<unsigned long> targets(labels.data(), nOutputs, X.n_cols);
  const bool fitted = native.fitted;
  tao::ClassificationTaoAdapter adapter(native, X, targets, weights);
  requireFitted(fitted);
  runReleased(adapter, nRuns, lambda, pairScale, nJobs);
}

void refineRegression(const py::object& tree, const arma::Mat<float>& X, const py::array& y,
                      const arma::Row<float>& weights, unsigned long long nRuns, double lambda, double pairScale,
                      const py::object& nJobs) {
  RegressionLumardTree& native = nativeTree<RegressionLumardTreePy>(tree);
  CArray<float> values(y);
  const arma::uword nOutputs = outputsOf(values);
  requireWriteable(values);
  requireSampleCount(values, X.n_cols);
  const arma::Mat<float> targets(values.mutable_data(), nOutputs, X.n_cols, false, true);
  const bool fitted = native.fitted;
  tao::RegressionTaoAdapter adapter(native, X, targets, weights);
  requireFitted(fitted);
  adapter.checkOutputCount();
  runReleased(adapter, nRuns, lambda, pairScale, nJobs);
}

void refine(const py::object& tree, const py::array& X, const py::array& y, const py::object& sampleWeight,
            unsigned long long nRuns, double lambda, double pairScale, const py::object& nJobs) {
  if (!std::isfinite(pairScale) || pairScale < 0.0) {
    throw std::invalid_argument("tao_pair_scale must be finite and non-negative");
  }
  CArray<float> samples(X);
  requireDimensions(samples, "X", "2-D (n_samples, n_features)", samples.ndim() == 2);
  const arma::uword nSamples = samples.shape(0);
  const arma::uword nFeatures = samples.shape(1);
  requireWriteable(samples);
  // A C-contiguous (samples, features) buffer is the column-major features x
  // samples matrix the engine works on; bind it without copying.
  const arma::Mat<float> matrix(samples.mutable_data(), nFeatures, nSamples, false, true);
  const arma::Row<float> weights = sampleWeights(sampleWeight, nSamples);

  if (isInstanceOf(tree, typeid(ClassificationLumardTreePy))) {
    refineClassification(tree, matrix, y, weights, nRuns, lambda, pairScale, nJobs);
  } else if (isInstanceOf(tree, typeid(RegressionLumardTreePy))) {
    refineRegression(tree, matrix, y, weights, nRuns, lambda, pairScale, nJobs);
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
  m.def("Pombrel", &refine, py::arg("tree"), py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
        py::arg("n_runs") = 10, py::arg("lambda_") = 0.0, py::arg("tao_pair_scale") = 1.1, py::kw_only(),
        py::arg("n_jobs") = 1, kFunctionDoc);
}
