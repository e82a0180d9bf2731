#pragma once

#include <armadillo>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Empty root of every router kind.
class InnerDiscretizerBase {
 public:
  virtual ~InnerDiscretizerBase() = default;
};

inline constexpr const char* kUntrainedRouterMessage =
    "Cannot use discretizer outputs without first training it";

// The trained state and per-bin outputs shared by every router. `Stats` is the
// statistics of one output (a vector of doubles). Every concrete router holds
// exactly one InnerDiscretizer part: it is a virtual base of the task-side and
// implementation-side classes below it.
template <typename Stats>
class InnerDiscretizer : public InnerDiscretizerBase {
 public:
  using OutputStats = std::vector<Stats>;  // one entry per output

  ~InnerDiscretizer() override = default;

  virtual unsigned long numLeaves() const { return numLeaves_; }
  virtual bool isTrained() const { return trainingState == 1; }

  // `out` receives one bin per column of X.
  virtual void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const = 0;
  // `featureValues` holds one sample's values of the router's columns, in their order.
  virtual unsigned long routeToBin(const std::vector<float>& featureValues) const = 0;

  virtual const std::vector<std::vector<unsigned long long>>& inSampleDiscretizations() const {
    requireTrained();
    return inSampleDiscretizations_;
  }
  virtual std::vector<std::vector<unsigned long long>>& inSampleDiscretizations() {
    requireTrained();
    return inSampleDiscretizations_;
  }
  virtual const std::vector<unsigned long long>& leafNumSamples() const {
    requireTrained();
    return leafNumSamples_;
  }
  virtual std::vector<unsigned long long>& leafNumSamples() {
    requireTrained();
    return leafNumSamples_;
  }
  virtual const std::vector<double>& leafNodeWeights() const {
    requireTrained();
    return leafNodeWeights_;
  }
  virtual std::vector<double>& leafNodeWeights() {
    requireTrained();
    return leafNodeWeights_;
  }

  void requireTrained() const {
    if (!isTrained()) throw std::runtime_error(kUntrainedRouterMessage);
  }

  // Back to untrained: no bins, and none of their statistics.
  void clearTrainedOutputs() {
    trainingState = 0;
    inSampleDiscretizations_.clear();
    leafNumSamples_.clear();
    leafNodeWeights_.clear();
    leafStats.clear();
    numLeaves_ = 0;
  }

  // 0 as constructed, 1 once trained.
  std::int32_t trainingState = 0;
  // Per bin: the training samples (columns of X) that fell into it.
  std::vector<std::vector<unsigned long long>> inSampleDiscretizations_;
  // Per bin: how many training samples it holds.
  std::vector<unsigned long long> leafNumSamples_;
  // Per bin: their summed weight.
  std::vector<double> leafNodeWeights_;
  // Per bin, per output: the statistics of the bin's training samples
  // (class weights for classification, moments for squared error).
  std::vector<OutputStats> leafStats;
  // Leaves of the router's own grown tree; extra bins (such as the bin of
  // missing values) are not counted.
  unsigned long numLeaves_ = 0;
};

// The only instantiation the system uses: per-output statistics are vectors of doubles.
using Router = InnerDiscretizer<std::vector<double>>;
