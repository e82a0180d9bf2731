/*
 * Answers a request for candidate routers by digesting the problem, looking the digest up, and
 * either rebuilding routers from stored hyperplanes or solving and storing the result. A list
 * keeps the entries in order of use and a hash index points into it, so both must change together
 * while the mutex is held. The caller owns the routers it gets; the cache keeps only their plain
 * values.
 */
#include "routers/oblique/oblique_path_cache.hpp"

#include <stdexcept>
#include <utility>

#include "routers/oblique/digest.hpp"

// Zero is refused because remember() would then evict each path right after inserting it.
ObliquePathCache::ObliquePathCache(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) throw std::invalid_argument("ObliquePathCache: capacity must be at least 1");
}

ObliquePathCache::Key ObliquePathCache::digest(const arma::Mat<float>& trainX,
                                               const arma::Row<unsigned long>& trainLabels,
                                               const arma::Row<float>& trainWeights,
                                               const std::vector<unsigned long long>& rows,
                                               const ObliquePathOptions& options) {
  // Fields are added one by one, since the raw struct could include padding and the internals of a
  // std::function. `beforePoint` is left out, so calls differing only in it share an entry, and a
  // hit never runs it.
  oblique::Digest digest;
  digest.add(&options.points, sizeof(options.points));
  digest.add(&options.smallestRatio, sizeof(options.smallestRatio));
  digest.add(&options.tolerance, sizeof(options.tolerance));
  digest.add(&options.maxFeatures, sizeof(options.maxFeatures));
  // The shape separates problems whose data bytes agree: a 2x3 and a 3x2 matrix may hold the same
  // six floats.
  const std::uint64_t shape[] = {trainX.n_rows, trainX.n_cols, trainLabels.n_elem, trainWeights.n_elem, rows.size()};
  digest.add(shape, sizeof(shape));
  digest.add(trainX.memptr(), sizeof(float) * trainX.n_elem);
  digest.add(trainLabels.memptr(), sizeof(unsigned long) * trainLabels.n_elem);
  digest.add(trainWeights.memptr(), sizeof(float) * trainWeights.n_elem);
  digest.add(rows.data(), sizeof(unsigned long long) * rows.size());
  const auto [first, second] = digest.value();
  return {first, second};
}

std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> ObliquePathCache::routers(const Path& path) {
  std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> result;
  result.reserve(path.size());
  for (const Hyperplane& plane : path) {
    result.push_back(
        std::make_unique<ObliqueClassificationDiscretizer>(plane.rows, plane.weights, plane.bias, plane.spreads));
  }
  return result;
}

std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> ObliquePathCache::candidates(
    const arma::Mat<float>& trainX, const arma::Row<unsigned long>& trainLabels, const arma::Row<float>& trainWeights,
    const std::vector<unsigned long long>& rows, const ObliquePathOptions& options) {
  const Key key = digest(trainX, trainLabels, trainWeights, rows, options);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      // Splicing relinks the list node without moving it, so the iterator held in `index_` stays
      // valid.
      recent_.splice(recent_.begin(), recent_, found->second);
      ++hits_;
      // Built while the lock is held, because another thread's remember() could otherwise evict
      // this entry during the copy.
      return routers(found->second->second);
    }
    // Counted before solving, so a solve that throws still counts, as do two threads missing on
    // the same key.
    ++misses_;
  }
  // Solved outside the lock: other threads' problems need not wait for this one.
  std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> solved =
      obliqueCandidates(trainX, trainLabels, trainWeights, rows, options);
  Path path;
  path.reserve(solved.size());
  for (const auto& router : solved) path.push_back({router->rows(), router->weights(), router->bias(), router->spreads()});
  remember(key, std::move(path));
  return solved;
}

void ObliquePathCache::remember(const Key& key, Path path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.count(key) != 0) return;  // another thread solved the same problem meanwhile
  recent_.emplace_front(key, std::move(path));
  index_[key] = recent_.begin();
  if (recent_.size() > capacity_) {
    // The index goes first, as its key is read from the list's last entry. With capacity 2 and
    // entries B, A, adding C gives C, B, A and drops A.
    index_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

std::size_t ObliquePathCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recent_.size();
}

std::size_t ObliquePathCache::hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

std::size_t ObliquePathCache::misses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misses_;
}
