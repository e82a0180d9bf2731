#include "router_restoration.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "description_names.hpp"
#include "router_kinds.hpp"

namespace lumard {

namespace {

// A link from node `from` of a router's own tree; it must point to a later
// node, which also keeps every walk through the tree finite.
void checkLaterNode(const DescriptionValue& entry, unsigned long long to, std::size_t from, std::size_t count) {
  // With 5 nodes, node 2 may link to 3 or 4, but not to itself, to an earlier node or to 5. It
  // follows that the last node of a list must be a leaf, as no link from it could pass.
  if (to <= from || to >= count) entry.fail("expected a node after this one and below " + std::to_string(count));
}

LearningCriterion restoreCriterion(const DescriptionValue& description) {
  const std::string name = description.asString();
  const auto criterion = criterionNamed(name);
  if (!criterion) {
    description.fail("unknown name '" + name + "'; expected entropy, gini, squared_error or absolute_error");
  }
  // Dereferencing is valid only because fail does not come back when the name was not found.
  return *criterion;
}

DiscretizerInputKind restoreInputKind(const DescriptionValue& description) {
  const std::string name = description.asString();
  const auto kind = inputKindNamed(name);
  if (!kind) description.fail("unknown feature kind '" + name + "'");
  return *kind;
}

void checkBinCount(const DescriptionValue& entry, std::size_t size, unsigned long long numLeaves,
                   std::size_t extraBins) {
  // The first test keeps the unsigned subtraction from wrapping around when the list is shorter
  // than extraBins. Subtracting from the size, instead of adding to numLeaves, also avoids an
  // overflow: with the largest possible numLeaves and one extra bin the sum would be 0 and match
  // an empty list. For 3 leaves and 1 extra bin, only a size of 4 passes.
  if (size < extraBins || size - extraBins != numLeaves) {
    entry.fail("expected one entry per bin (num_leaves + " + std::to_string(extraBins) + "), got " +
               std::to_string(size));
  }
}

// A loaded router keeps one empty list of training samples per bin.
void finishBinOutputs(Router& router) {
  // The number of bins is taken from leafStats, so that table must be filled before this function
  // runs. It includes the bin for missing values where the router has one.
  router.inSampleDiscretizations_.assign(router.leafStats.size(), {});
  router.trainingState = 1;
}

// The per-bin outputs every trained router shares. `extraBins` bins follow
// the leaves of the router's own tree (the bin of missing values).
void restoreBinOutputs(Router& router, const DescriptionValue& description, std::size_t extraBins) {
  // The entries are kept in variables so that a failed check can be reported against the list it
  // concerns.
  const DescriptionValue numLeaves = description["num_leaves"];
  router.numLeaves_ = numLeaves.asIndex();
  // Refusing zero leaves also guarantees at least one entry in each list once the sizes are
  // checked, which finishUnivariate needs when it takes the last one.
  if (router.numLeaves_ == 0) numLeaves.fail("a trained router has at least one leaf");
  const DescriptionValue stats = description["leaf_stats"];
  const DescriptionValue counts = description["leaf_num_samples"];
  const DescriptionValue weights = description["leaf_node_weights"];
  router.leafStats = stats.asList([](const DescriptionValue& bin) { return bin.asNumberTable(); });
  router.leafNumSamples_ = counts.asIndices();
  router.leafNodeWeights_ = weights.asNumbers();
  // After these three checks numLeaves_ is tied to the length of lists that were really read, so
  // later code can use it as a bound for bin numbers and as a size to allocate.
  checkBinCount(stats, router.leafStats.size(), router.numLeaves_, extraBins);
  checkBinCount(counts, router.leafNumSamples_.size(), router.numLeaves_, extraBins);
  checkBinCount(weights, router.leafNodeWeights_.size(), router.numLeaves_, extraBins);
  finishBinOutputs(router);
}

// Bin i < L holds thresholds[i-1] < v <= thresholds[i], so the L thresholds
// must increase strictly and end at +infinity for every finite value to find
// a bin.
void checkThresholds(const DescriptionValue& entry, const std::vector<double>& thresholds,
                     unsigned long long numLeaves) {
  // For 3 leaves, {0.5, 2, +infinity} is accepted: 0.5 falls in bin 0, 2 in bin 1 and 2.1 in bin
  // 2.
  if (thresholds.size() != numLeaves) entry.fail("expected one threshold per leaf (num_leaves)");
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    // NaN has to be caught before the order test, since every ordered comparison with NaN is false
    // and the value would pass as increasing.
    if (std::isnan(thresholds[i])) entry.at(i).fail("a threshold is a number, not NaN");
    if (i > 0 && thresholds[i] <= thresholds[i - 1]) entry.fail("thresholds must increase strictly");
  }
  // The emptiness test comes first because back() on an empty vector is undefined.
  if (thresholds.empty() || !(std::isinf(thresholds.back()) && thresholds.back() > 0)) {
    entry.fail("the last threshold must be +infinity");
  }
}

// The bin of missing values is the last one.
template <typename UnivariateRouter>
void finishUnivariate(UnivariateRouter& router) {
  router.stage = 2;
  // These three repeat the last entry of the per-bin lists, so the lists must already be filled
  // and non-empty. With 3 leaves they are copies of entry 3.
  router.nanStats = router.leafStats.back();
  router.nanCount = router.leafNumSamples_.back();
  router.nanWeight = router.leafNodeWeights_.back();
}

template <typename CategoricalRouter>
void finishCategorical(CategoricalRouter& router) {
  // Sized by the leaves alone, without the bin for missing values: a router with 3 leaves gets 3
  // lists here, but 4 in inSampleDiscretizations_.
  router.leafSamples.assign(router.numLeaves_, {});
  router.stage = 2;
}

template <typename UnivariateRouter>
RestoredRouter restoreUnivariate(const DescriptionValue& description, unsigned long long nFeatures) {
  auto router = std::make_shared<UnivariateRouter>();
  router->feature = restoreRow(description["feature"], nFeatures);
  // This sets numLeaves_, which checkThresholds needs below. The 1 stands for the bin of missing
  // values, which has outputs but no threshold.
  restoreBinOutputs(*router, description, 1);
  const DescriptionValue thresholds = description["thresholds"];
  router->thresholds_ = thresholds.asNumbers();
  checkThresholds(thresholds, router->thresholds_, router->numLeaves_);
  finishUnivariate(*router);
  return {router, {router->feature}};
}

RestoredRouter restoreUnivariateRouter(const DescriptionValue& description, unsigned long long nFeatures) {
  const DescriptionValue splitter = description["splitter"];
  // The splitter is a template argument of the router class, so the name read at run time has to
  // be mapped to one instantiation per case. The cases match the classes listed in splitterOf; a
  // new criterion needs an entry in both places.
  switch (restoreCriterion(splitter)) {
    case LearningCriterion::Gini:
      return restoreUnivariate<UnivariateClassificationDiscretizer<GiniSplitter>>(description, nFeatures);
    case LearningCriterion::Entropy:
      return restoreUnivariate<UnivariateClassificationDiscretizer<EntropySplitter>>(description, nFeatures);
    case LearningCriterion::SquaredError:
      return restoreUnivariate<UnivariateRegressionDiscretizer<SquaredErrorSplitter>>(description, nFeatures);
    case LearningCriterion::AbsoluteError:
      return restoreUnivariate<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>(description, nFeatures);
  }
  splitter.fail("unknown splitter");
}

// Only converts the fields. Whether they are in range is left to checkCategoricalNodes, because a
// link can be judged only once the length of the whole node list is known.
CategoricalRouterNode restoreCategoricalNode(const DescriptionValue& description) {
  CategoricalRouterNode node;
  node.isLeaf = description["is_leaf"].asBool();
  node.leafIndex = description["leaf_index"].asIndex();
  node.splitCategory = description["split_category"].asIndex();
  node.otherChild = description["other_child"].asIndex();
  node.categoryBin = description["category_bin"].asIndex();
  return node;
}

void checkCategoricalNodes(const DescriptionValue& description, const std::vector<CategoricalRouterNode>& nodes,
                           const std::vector<unsigned long long>& rows, unsigned long long numLeaves) {
  if (nodes.empty()) description.fail("a router has at least its root");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CategoricalRouterNode& node = nodes[i];
    const DescriptionValue entry = description.at(i);
    if (node.isLeaf) {
      // The bound is the number of leaves and not the number of bins, so no node can lead to the
      // bin of missing values: with 3 leaves, 0 to 2 pass and 3 fails. The remaining fields of a
      // leaf are not checked.
      entry["leaf_index"].requireBelow(node.leafIndex, numLeaves, "number of leaves");
      continue;
    }
    // splitCategory is a row of X, not a position in the router's columns. For columns {7, 9}, the
    // value 9 passes and 1 fails.
    if (std::find(rows.begin(), rows.end(), node.splitCategory) == rows.end()) {
      entry["split_category"].fail("not one of the router's columns");
    }
    // Only other_child is a link to another node; category_bin names a bin directly and is checked
    // against the leaves.
    checkLaterNode(entry["other_child"], node.otherChild, i, nodes.size());
    entry["category_bin"].requireBelow(node.categoryBin, numLeaves, "number of leaves");
  }
}

template <typename CategoricalRouter>
RestoredRouter restoreCategorical(const DescriptionValue& description, LearningCriterion criterion,
                                  unsigned long long nFeatures) {
  auto router = std::make_shared<CategoricalRouter>(criterion);
  const DescriptionValue columns = description["columns"];
  router->featureIndices = restoreRows(columns, nFeatures);
  if (router->featureIndices.empty()) columns.fail("a categorical router reads at least one row");
  // Must come before the node check and finishCategorical, which both use numLeaves_.
  restoreBinOutputs(*router, description, 1);
  const DescriptionValue nodes = description["router_nodes"];
  router->routerNodes = nodes.asList(restoreCategoricalNode);
  checkCategoricalNodes(nodes, router->routerNodes, router->featureIndices, router->numLeaves_);
  finishCategorical(*router);
  return {router, router->featureIndices};
}

RestoredRouter restoreCategoricalRouter(const DescriptionValue& description, unsigned long long nFeatures) {
  const LearningCriterion criterion = restoreCriterion(description["criterion"]);
  // The regression criteria select the regression class, and the remaining ones the classification
  // class. The criterion is also passed to the constructor, because unlike a univariate router
  // these classes keep it as a value.
  if (criterion == LearningCriterion::SquaredError || criterion == LearningCriterion::AbsoluteError) {
    return restoreCategorical<CategoricalRegressionDiscretizer>(description, criterion, nFeatures);
  }
  return restoreCategorical<CategoricalClassificationDiscretizer>(description, criterion, nFeatures);
}

PairClassificationDiscretizer::Node restorePairNode(const DescriptionValue& description) {
  PairClassificationDiscretizer::Node node;
  node.isLeaf = description["is_leaf"].asBool();
  // A described leaf has no keys besides "is_leaf" and "bin", so the function returns before
  // asking for the others.
  if (node.isLeaf) {
    node.bin = description["bin"].asIndex();
    return node;
  }
  node.feature = description["feature"].asIndex();
  node.axis = description["axis"].asIndex();
  node.kind = restoreInputKind(description["kind"]);
  node.threshold = description["threshold"].asNumber();
  node.left = description["left"].asIndex();
  node.right = description["right"].asIndex();
  node.missing = description["missing"].asIndex();
  return node;
}

void checkPairNodes(const DescriptionValue& description, const PairClassificationDiscretizer& router) {
  const auto& nodes = router.nodes;
  if (nodes.empty()) description.fail("a router has at least its root");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const PairClassificationDiscretizer::Node& node = nodes[i];
    const DescriptionValue entry = description.at(i);
    if (node.isLeaf) {
      entry["bin"].requireBelow(node.bin, router.numLeaves_, "number of leaves");
      continue;
    }
    // This check has to stay ahead of the next line, which uses the axis as an index into the two
    // logical features.
    entry["axis"].requireBelow(node.axis, 2, "number of axes");
    const FeatureInfo& axis = router.logicalFeatures[node.axis];
    // The kind is stored both on the node and on its axis, and the two must agree.
    if (node.kind != axis.kind) entry["kind"].fail("differs from the kind of its axis");
    if (!std::isfinite(node.threshold)) entry["threshold"].fail("expected a finite number");
    // The feature is a row of X that belongs to the chosen axis. If axis 1 has the columns {3, 5},
    // a node on that axis may test 3 or 5, but not a column found only on axis 0.
    if (!arma::any(axis.columns == node.feature)) entry["feature"].fail("not a column of its axis");
    checkLaterNode(entry["left"], node.left, i, nodes.size());
    checkLaterNode(entry["right"], node.right, i, nodes.size());
    // Missing values follow a link of their own, so it is held to the same rule as left and right.
    checkLaterNode(entry["missing"], node.missing, i, nodes.size());
  }
}

RestoredRouter restorePair(const DescriptionValue& description, unsigned long long nFeatures) {
  const DescriptionValue criterionEntry = description["criterion"];
  const LearningCriterion criterion = restoreCriterion(criterionEntry);
  if (criterion != LearningCriterion::Gini && criterion != LearningCriterion::Entropy) {
    criterionEntry.fail("a pair router uses gini or entropy");
  }
  const DescriptionValue axes = description["axes"];
  // Checked before at(0) and at(1) are used, and it also rejects a third axis that would otherwise
  // be ignored.
  if (axes.size() != 2) axes.fail("expected two logical features");
  FeatureInfo first = restoreFeatureInfo(axes.at(0), nFeatures);
  FeatureInfo second = restoreFeatureInfo(axes.at(1), nFeatures);
  auto router = std::make_shared<PairClassificationDiscretizer>(criterion, std::move(first), std::move(second));
  // No extra bin here: missing values travel along the tree's "missing" links and end in an
  // ordinary leaf, so each list has exactly num_leaves entries.
  restoreBinOutputs(*router, description, 0);
  const DescriptionValue nodes = description["nodes"];
  router->nodes = nodes.asList(restorePairNode);
  // Needs the complete router, since the nodes are compared with its axes, its leaf count and each
  // other.
  checkPairNodes(nodes, *router);
  return {router, {router->routingFeatures.begin(), router->routingFeatures.end()}};
}

RestoredRouter restoreOblique(const DescriptionValue& description, unsigned long long nFeatures) {
  using Oblique = ObliqueClassificationDiscretizer;
  const DescriptionValue rowsEntry = description["rows"];
  std::vector<unsigned long long> rows = restoreRows(rowsEntry, nFeatures);
  if (rows.empty()) rowsEntry.fail("an oblique router reads at least one row");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Searches only the entries before position i, so the error points at the repetition and not
    // at the first use. For {4, 2, 4} it is reported at index 2.
    if (std::find(rows.begin(), rows.begin() + i, rows[i]) != rows.begin() + i) {
      rowsEntry.at(i).fail("a row appears once");
    }
  }
  std::vector<double> weights =
      restorePerRow(description["weights"], rows.size(), Oblique::isValidWeight, "expected a finite non-zero number");
  std::vector<double> spreads =
      restorePerRow(description["spreads"], rows.size(), Oblique::isValidSpread, "expected a finite positive number");
  const DescriptionValue biasEntry = description["bias"];
  const double bias = biasEntry.asNumber();
  // An infinite bias would outweigh every finite weighted sum and send all such rows to one side,
  // and a NaN bias would make both side comparisons false.
  if (!std::isfinite(bias)) biasEntry.fail("expected a finite number");
  // rows is moved from here, so the checks that use its size have to come earlier.
  auto router = std::make_shared<Oblique>(std::move(rows), std::move(weights), bias, std::move(spreads));
  restoreBinOutputs(*router, description, 1);
  // Together with the extra bin asked for above, this fixes each per-bin list at three entries:
  // the two sides and the missing values.
  if (router->numLeaves_ != Oblique::kSides) description["num_leaves"].fail("an oblique router has two leaves");
  return {router, router->rows()};
}

// A copy of the values that define how `from` routes and of its per-bin
// outputs, finished as restoration finishes a router.
template <typename Concrete>
std::shared_ptr<Router> loadedCopy(const Concrete& from) {
  std::shared_ptr<Concrete> copy;
  if constexpr (kindOf<Concrete>() == RouterKind::Univariate) {
    copy = std::make_shared<Concrete>();
    copy->feature = from.feature;
    copy->thresholds_ = from.thresholds_;
  } else if constexpr (kindOf<Concrete>() == RouterKind::Categorical) {
    // Categorical and pair routers have to be given their criterion again, whereas a univariate
    // copy gets it from its class.
    copy = std::make_shared<Concrete>(from.criterion);
    copy->featureIndices = from.featureIndices;
    copy->routerNodes = from.routerNodes;
  } else if constexpr (kindOf<Concrete>() == RouterKind::Pair) {
    copy = std::make_shared<Concrete>(from.criterion, from.logicalFeatures[0], from.logicalFeatures[1]);
    copy->nodes = from.nodes;
  } else {
    // Only oblique routers get here, because the public loadedCopy handles unknown classes before
    // it calls this template.
    copy = std::make_shared<Concrete>(from.rows(), from.weights(), from.bias(), from.spreads());
  }
  copy->numLeaves_ = from.numLeaves_;
  copy->leafStats = from.leafStats;
  copy->leafNumSamples_ = from.leafNumSamples_;
  copy->leafNodeWeights_ = from.leafNodeWeights_;
  // The finishing steps come last because they derive their state from the lists and leaf count
  // copied above. Training samples held by the source are not carried over; the copy starts with
  // empty lists.
  finishBinOutputs(*copy);
  if constexpr (kindOf<Concrete>() == RouterKind::Univariate) finishUnivariate(*copy);
  if constexpr (kindOf<Concrete>() == RouterKind::Categorical) finishCategorical(*copy);
  return copy;
}

}  // namespace

std::shared_ptr<Router> loadedCopy(const std::shared_ptr<Router>& router) {
  // A node without a router stays without one.
  if (router == nullptr) return nullptr;
  return visitRouter(*router, [&router](const auto& r) -> std::shared_ptr<Router> {
    using Concrete = std::decay_t<decltype(r)>;
    // For a class that visitRouter doesn't list, the result shares ownership of the same object,
    // so a change made through one pointer is visible through the other. For the listed classes it
    // is a separate object.
    if constexpr (kindOf<Concrete>() == RouterKind::Unknown) {
      return router;  // no description holds it, so no load could copy it either
    } else {
      return loadedCopy(r);
    }
  });
}

// With 5 features the accepted rows are 0 to 4, and with none every row is refused.
unsigned long long restoreRow(const DescriptionValue& description, unsigned long long nFeatures) {
  const unsigned long long row = description.asIndex();
  description.requireBelow(row, nFeatures, "number of features");
  return row;
}

// An empty list or a repeated row passes here; callers that can't accept one check for it
// themselves, as restoreOblique does for both.
std::vector<unsigned long long> restoreRows(const DescriptionValue& description, unsigned long long nFeatures) {
  return description.asList([nFeatures](const DescriptionValue& entry) { return restoreRow(entry, nFeatures); });
}

std::vector<unsigned long long> restoreIncreasingRows(const DescriptionValue& description, unsigned long long nFeatures,
                                                      const char* what) {
  std::vector<unsigned long long> rows = restoreRows(description, nFeatures);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    if (rows[k] <= rows[k - 1]) description.at(k).fail(std::string("expected ") + what + " in increasing order");
  }
  return rows;
}

FeatureInfo restoreFeatureInfo(const DescriptionValue& description, unsigned long long nFeatures) {
  FeatureInfo info;
  info.kind = restoreInputKind(description["kind"]);
  const DescriptionValue columns = description["columns"];
  info.columns = arma::Col<unsigned long long>(restoreRows(columns, nFeatures));
  if (info.columns.is_empty()) columns.fail("a logical feature has at least one column");
  // With 5 features, a numeric feature with columns [3] is accepted and one with [3, 4] is
  // refused, while a categorical feature may have both. The empty case was already reported above.
  if (info.kind == DiscretizerInputKind::Numeric && info.columns.n_elem != 1) {
    columns.fail("a numeric feature has exactly one column");
  }
  return info;
}

RestoredRouter restoreRouter(const DescriptionValue& description, unsigned long long nFeatures) {
  const DescriptionValue kind = description["kind"];
  const std::string name = kind.asString();
  if (name == "univariate") return restoreUnivariateRouter(description, nFeatures);
  if (name == "categorical") return restoreCategoricalRouter(description, nFeatures);
  if (name == "pair") return restorePair(description, nFeatures);
  if (name == "oblique") return restoreOblique(description, nFeatures);
  // The "unknown" tag that describeRouter writes for an unlisted class also ends here, so such a
  // description can be produced but not loaded.
  kind.fail("unknown router kind '" + name + "'");
}

}  // namespace lumard
