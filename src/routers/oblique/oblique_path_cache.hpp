#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <armadillo>

#include "routers/oblique/oblique_candidates.hpp"

// The candidates of obliqueCandidates, remembered for problems met again.
//
// Refining one tree along a path of penalties, or several trees grown on
// overlapping rows, poses the same node problem many times: a node whose
// samples and subtree did not change has the same care set, and its L1 path,
// by far the dearest part of an oblique candidate, is the same. The cache
// keys a problem by a 128-bit digest of everything the path reads (the
// training values, labels and weights, the rows and the path's shape and
// cap) and gives back equal routers, so results are those of solving the
// path anew. A path solved on a sample of a care set is keyed by the sample,
// its rows and their weights: it never answers the whole care set, nor
// another sample.
// A path cut short by an exception is not remembered. It holds at most
// `capacity` paths, dropping the least recently used; it may be shared by
// threads.
class ObliquePathCache {
 public:
  explicit ObliquePathCache(std::size_t capacity);

  std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> candidates(
      const arma::Mat<float>& trainX, const arma::Row<unsigned long>& trainLabels,
      const arma::Row<float>& trainWeights, const std::vector<unsigned long long>& rows,
      const ObliquePathOptions& options = {});

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }
  // Problems answered from the cache, and problems solved, since construction.
  std::size_t hits() const;
  std::size_t misses() const;

 private:
  struct Key {
    std::uint64_t first;
    std::uint64_t second;
    bool operator==(const Key& other) const { return first == other.first && second == other.second; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>(key.first); }
  };
  struct Hyperplane {
    std::vector<unsigned long long> rows;
    std::vector<double> weights;
    double bias;
    std::vector<double> spreads;
  };
  using Path = std::vector<Hyperplane>;
  using Entry = std::pair<Key, Path>;

  static Key digest(const arma::Mat<float>& trainX, const arma::Row<unsigned long>& trainLabels,
                    const arma::Row<float>& trainWeights, const std::vector<unsigned long long>& rows,
                    const ObliquePathOptions& options);
  static std::vector<std::unique_ptr<ObliqueClassificationDiscretizer>> routers(const Path& path);
  void remember(const Key& key, Path path);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};
