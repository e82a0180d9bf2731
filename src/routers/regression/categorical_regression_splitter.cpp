/*
 * Scores and predicts nodes given as explicit lists of sample indices, working from the targets
 * and weights afresh at each call. Under squared error, statsForSamples supplies the moments for
 * both the score and the mean. Under absolute error, wsForSamples and ysForSamples supply matching
 * lists from which Criterion::absoluteError derives both the deviation and the median.
 */
#include "routers/regression/categorical_regression_splitter.hpp"

#include <stdexcept>

#include "routers/criteria/criterion.hpp"

CategoricalRegressionSplitter::CategoricalRegressionSplitter(const arma::Mat<float>& X,
                                                             const arma::Row<float>& sampleWeights,
                                                             const std::vector<unsigned long long>& featureIndices,
                                                             const arma::Mat<float>& y, unsigned long long nOutputs,
                                                             LearningCriterion criterion)
    : CategoricalSplitter(X, sampleWeights, featureIndices), y(y), nOutputs(nOutputs), criterion(criterion) {
  if (criterion != LearningCriterion::SquaredError && criterion != LearningCriterion::AbsoluteError) {
    throw std::invalid_argument(kCategoricalRegressionSplitterCriterionMessage);
  }
  if (!y.is_finite()) throw std::invalid_argument(kNonFiniteTargetsMessage);
}

std::vector<float> CategoricalRegressionSplitter::wsForSamples(const Samples& samples) const {
  std::vector<float> weights;
  weights.reserve(samples.size());
  for (const unsigned long long s : samples) weights.push_back(sampleWeights(s));
  return weights;
}

// Follows the order of `samples` exactly as wsForSamples does, so entry i of both lists describes
// the same sample.
std::vector<float> CategoricalRegressionSplitter::ysForSamples(unsigned long long output,
                                                               const Samples& samples) const {
  std::vector<float> targets;
  targets.reserve(samples.size());
  for (const unsigned long long s : samples) targets.push_back(y(output, s));
  return targets;
}

CategoricalRegressionSplitter::OutputStats CategoricalRegressionSplitter::statsForSamples(
    const Samples& samples) const {
  switch (criterion) {
    case LearningCriterion::SquaredError: {
      OutputStats moments(nOutputs, std::vector<double>{0.0, 0.0});
      for (const unsigned long long s : samples) {
        const double w = sampleWeights(s);
        for (unsigned long long o = 0; o < nOutputs; ++o) {
          const double t = y(o, s);
          moments[o][0] += w * t;
          // Both factors were widened to double first, so products and sums are not rounded to
          // float. Samples with weights 1 and 3 and targets 2 and 4 give the moments 14 and 52.
          moments[o][1] += (w * t) * t;
        }
      }
      return moments;
    }
    case LearningCriterion::AbsoluteError:
      // Keeps one entry per output, so the outer size matches the squared-error case although each
      // entry is empty.
      return OutputStats(nOutputs);
    default:
      throw std::invalid_argument(kCategoricalRegressionSplitterCriterionMessage);
  }
}

double CategoricalRegressionSplitter::score(const Samples& samples) const {
  if (samples.empty()) return 0.0;
  const double weight = weightOf(samples);
  // A list can hold samples and still weigh nothing, so the empty check above does not cover this
  // case.
  if (weight <= 0.0) return 0.0;
  switch (criterion) {
    case LearningCriterion::SquaredError:
      // With moments 14 and 52 and weight 4, the weighted variance is 52/4 - 3.5² = 0.75.
      return Criterion::squaredError(statsForSamples(samples), weight);
    case LearningCriterion::AbsoluteError: {
      // Weights do not depend on the output, so one list serves every pass of the loop; only the
      // targets are gathered again.
      const std::vector<float> weights = wsForSamples(samples);
      double deviation = 0.0;
      for (unsigned long long o = 0; o < nOutputs; ++o) {
        deviation += Criterion::absoluteError(ysForSamples(o, samples), weights).meanAbsDeviation;
      }
      return deviation;
    }
    default:
      throw std::invalid_argument(kCategoricalRegressionSplitterCriterionMessage);
  }
}

CategoricalRegressionSplitter::Prediction CategoricalRegressionSplitter::predict(const Samples& samples) const {
  const double weight = weightOf(samples);
  Prediction prediction(nOutputs, 0.0f);
  switch (criterion) {
    case LearningCriterion::SquaredError: {
      // Returns the zeros set above, since dividing zero moments by a zero weight would give NaN.
      if (weight <= 0.0) return prediction;
      const OutputStats moments = statsForSamples(samples);
      // The second moment is not needed here: 14 over weight 4 predicts 3.5.
      for (unsigned long long o = 0; o < nOutputs; ++o) prediction[o] = static_cast<float>(moments[o][0] / weight);
      return prediction;
    }
    case LearningCriterion::AbsoluteError: {
      const std::vector<float> weights = wsForSamples(samples);
      for (unsigned long long o = 0; o < nOutputs; ++o) {
        prediction[o] = static_cast<float>(Criterion::absoluteError(ysForSamples(o, samples), weights).median);
      }
      return prediction;
    }
    default:
      throw std::invalid_argument(kCategoricalRegressionSplitterCriterionMessage);
  }
}
