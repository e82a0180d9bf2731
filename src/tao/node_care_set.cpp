/*
 * Turns care sets into the matrices routers train on, and joins care sets built in parts. A care
 * sample may own several training rows, so the functions here expand samples to rows through
 * firstTrainRows, where each run ends at the next sample's start and the last at the row count.
 * Values are either copied on request for chosen features or gathered once for all features by
 * several workers, then handed out as views.
 */
#include "tao/node_care_set.hpp"

#include <algorithm>
#include <stdexcept>

#include "tao/column_prefetch.hpp"
#include "tao/lumard_tao_adapter.hpp"

namespace tao {

unsigned long long dummyChildOf(const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
                                std::size_t numChildren) {
  std::vector<double> childTotals(numChildren, 0.0);
  // Labels {0, 1, 1} with weights {3, 1, 1.5} give totals 3 and 2.5, so child 0 wins. A label of
  // numChildren or more throws through at().
  for (arma::uword row = 0; row < trainLabels.n_elem; ++row) childTotals.at(trainLabels(row)) += trainWeights(row);
  return LumardTaoAdapter::argMax(childTotals);
}

arma::Mat<float> trainingValues(const NodeCareSet& careSet, const arma::Mat<float>& X,
                                const std::vector<unsigned long long>& rows) {
  const std::size_t numRows = careSet.trainLabels.n_elem;
  const std::size_t numCare = careSet.samples.size();
  arma::Mat<float> values(rows.size(), numRows);
  for (std::size_t i = 0; i < numCare; ++i) {
    // Care samples lie scattered over X: fetch a later one's column early.
    prefetchColumnAhead(X, careSet.samples, i);
    const std::size_t end = i + 1 < numCare ? careSet.firstTrainRows[i + 1] : numRows;
    const unsigned long long s = careSet.samples[i];
    for (std::size_t row = careSet.firstTrainRows[i]; row < end; ++row) {
      // A sample with two good children fills two identical columns, which differ only in label.
      for (std::size_t r = 0; r < rows.size(); ++r) values(r, row) = X(rows[r], s);
    }
  }
  return values;
}

arma::Mat<float> trainingValues(const NodeCareSet& careSet, const arma::Mat<float>& X,
                                const std::vector<unsigned long long>& rows, const arma::uvec& trainRows) {
  const std::size_t numRows = careSet.trainLabels.n_elem;
  arma::Mat<float> values(rows.size(), trainRows.n_elem);
  // It only moves forward, so one pass serves the whole list. With firstTrainRows {0, 2, 3} and
  // trainRows {1, 3}, row 1 stays at sample 0 and row 3 advances to sample 2.
  std::size_t i = 0;  // the care sample of training row trainRows[j]
  for (arma::uword j = 0; j < trainRows.n_elem; ++j) {
    const arma::uword row = trainRows[j];
    // A repeated or smaller row is refused because the forward search could not go back for it.
    if (row >= numRows || (j > 0 && row <= trainRows[j - 1])) {
      throw std::invalid_argument("trainingValues: training rows must be increasing and within the care set's");
    }
    while (i + 1 < careSet.samples.size() && careSet.firstTrainRows[i + 1] <= row) ++i;
    const unsigned long long s = careSet.samples.at(i);
    for (std::size_t r = 0; r < rows.size(); ++r) values(r, j) = X(rows[r], s);
  }
  return values;
}

namespace {

// Fewer care samples than this are gathered on one thread.
constexpr std::size_t kMinGatheredPerRange = 1024;

}  // namespace

TrainingColumns::TrainingColumns(const NodeCareSet& careSet, const arma::Mat<float>& X, std::size_t budgetBytes,
                                 WorkerPool& workers)
    : careSet_(careSet), X_(X) {
  const std::size_t numRows = careSet.trainLabels.n_elem;
  const std::size_t numCare = careSet.samples.size();
  const bool inX = std::all_of(careSet.samples.begin(), careSet.samples.end(),
                               [&](unsigned long long s) { return s < X.n_cols; });
  // Samples beyond X are left to trainingValues, which refuses them.
  if (numRows == 0 || X.n_rows == 0 || !inX || numRows * X.n_rows * sizeof(float) > budgetBytes) return;
  // Until this point columns_ is empty, which is how values() knows to gather a feature on
  // request.
  columns_.set_size(numRows, X.n_rows);
  // Ranges split care samples, not rows, so each training row belongs to one range and the workers
  // write disjoint elements without locking.
  workers.forEachRange(numCare, workers.rangeCount(numCare, kMinGatheredPerRange),
                       [&](std::size_t, std::size_t begin, std::size_t end) { gather(begin, end); });
}

// A few care samples at a time, feature after feature: their columns of X
// stay in the cache while each feature's values are written side by side.
void TrainingColumns::gather(std::size_t begin, std::size_t end) {
  constexpr std::size_t kTile = 64;
  const std::size_t numCare = careSet_.samples.size();
  const std::size_t numRows = columns_.n_rows;
  std::vector<const float*> rowColumns;  // per training row of the tile: its sample's column of X
  for (std::size_t first = begin; first < end; first += kTile) {
    const std::size_t last = std::min(end, first + kTile);
    const std::size_t firstRow = careSet_.firstTrainRows[first];
    rowColumns.clear();
    for (std::size_t i = first; i < last; ++i) {
      prefetchColumnAhead(X_, careSet_.samples, i);
      const std::size_t rowsEnd = i + 1 < numCare ? careSet_.firstTrainRows[i + 1] : numRows;
      // The same pointer is inserted once per row of the sample, so the copy below needs no lookup
      // of runs.
      rowColumns.insert(rowColumns.end(), rowsEnd - careSet_.firstTrainRows[i], X_.colptr(careSet_.samples[i]));
    }
    for (arma::uword f = 0; f < X_.n_rows; ++f) {
      // The tile's rows are consecutive, starting at firstRow, so entry r of rowColumns belongs to
      // training row firstRow + r.
      float* out = columns_.colptr(f) + firstRow;
      for (std::size_t r = 0; r < rowColumns.size(); ++r) out[r] = rowColumns[r][f];
    }
  }
}

arma::Mat<float> TrainingColumns::values(unsigned long long feature) const {
  if (columns_.is_empty() || feature >= columns_.n_cols) return trainingValues(careSet_, X_, {feature});
  // One feature's values lie contiguously in a column of columns_, so they can be viewed as a
  // single row without copying. The view shares that memory: writing to it would change the
  // gathered values, hence the cast must only serve readers.
  return arma::Mat<float>(const_cast<float*>(columns_.colptr(feature)), 1, columns_.n_rows, false, true);
}

namespace {

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

NodeCareSet joinCareSets(std::vector<NodeCareSet> parts) {
  // A lone part is already the whole care set, dummyChild included, so it is moved rather than
  // copied.
  if (parts.size() == 1) return std::move(parts.front());
  NodeCareSet joined;
  arma::uword rows = 0;
  std::size_t careSamples = 0;
  for (const NodeCareSet& part : parts) {
    joined.numChildren = part.numChildren;
    rows += part.trainLabels.n_elem;
    careSamples += part.samples.size();
  }
  joined.samples.reserve(careSamples);
  joined.rewards.reserve(careSamples * joined.numChildren);
  joined.careWeights.reserve(careSamples);
  joined.firstTrainRows.reserve(careSamples);
  joined.trainLabels.set_size(rows);
  joined.trainWeights.set_size(rows);
  arma::uword row = 0;
  for (NodeCareSet& part : parts) {
    append(joined.samples, part.samples);
    append(joined.rewards, part.rewards);
    append(joined.careWeights, part.careWeights);
    // Each part counts its rows from zero, so its starts shift by the rows before it: after a part
    // with 5 rows, {0, 2} becomes {5, 7}.
    for (const unsigned long long first : part.firstTrainRows) joined.firstTrainRows.push_back(row + first);
    const arma::uword n = part.trainLabels.n_elem;
    // A part without care samples has no rows, and row + n - 1 would then name no valid last
    // column.
    if (n > 0) {
      joined.trainLabels.cols(row, row + n - 1) = part.trainLabels;
      joined.trainWeights.cols(row, row + n - 1) = part.trainWeights;
    }
    row += n;
    part = NodeCareSet{};  // frees each part as soon as it is copied
  }
  // The parts' own choices cannot be combined: child totals {3, 2} and {0, 2} favour children 0
  // and 1, yet together they make {3, 4}, so child 1 wins.
  joined.dummyChild = dummyChildOf(joined.trainLabels, joined.trainWeights, joined.numChildren);
  return joined;
}

}  // namespace tao
