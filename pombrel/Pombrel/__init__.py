"""Pombrel (TAO) refinement for fitted lumard trees."""

from Pombrel._engine import OBLIQUE_PATH_POINTS, OBLIQUE_TOLERANCE, ObliquePathCache
from Pombrel._entry import refine

__all__ = ["ObliquePathCache", "Pombrel"]

ObliquePathCache.__module__ = __name__  # named where users find it


def Pombrel(tree, X, y, sample_weight=None, n_runs=10, lambda_=0.0, tao_pair_scale=1.1, *, n_jobs=1, oblique=False,
            penalty_scope="node", oblique_cache=None, oblique_points=OBLIQUE_PATH_POINTS,
            oblique_tolerance=OBLIQUE_TOLERANCE, oblique_sample_rows=None, max_oblique_features=None) -> None:
    ("Refine a fitted ClassificationLumardTree or RegressionLumardTree in place. X is (n_samples, n_features) "
     "float32; y is 1-D class labels (uint) or float targets matching the tree type. Runs up to n_runs bottom-up "
     "sweeps. In weighted reward units, lambda_ penalizes single-feature routers by lambda_ * nodeSampleCount and "
     "pair routers by tao_pair_scale * lambda_ * nodeSampleCount; dummy routers are unpenalized. n_jobs "
     "(keyword-only) is the number of threads one refinement uses: 1 starts none, -1 uses every core, -2 all but "
     "one, and so on; every value gives the same tree. oblique (keyword-only) lets nodes with two children also "
     "route on a sparse hyperplane w.x + b, penalized by lambda_ * nodeSampleCount per feature with a non-zero "
     "weight. penalty_scope (keyword-only) \"tree\" prices every split by the root's sample count instead of its "
     "node's. oblique_cache (keyword-only) is an ObliquePathCache that remembers the oblique paths of node "
     "problems met again, across calls; it changes no result, only the time. oblique_points (keyword-only, at "
     "least 2) is the number of L1 strengths on each node's oblique path: fewer cost less and try fewer "
     "sparsities. oblique_tolerance (keyword-only, in (0, 1)) is the largest violation of the optimality "
     "conditions each point of the path may keep: larger ends its solves sooner. oblique_sample_rows "
     "(keyword-only, None or at least 2) solves the path of a node whose care set has more training rows than "
     "this on a sample of this many, stratified by label and drawn in proportion to weight, the same for the same "
     "node problem; its routers are still scored on every row, so none is installed unless it betters the whole "
     "node. max_oblique_features (keyword-only, None or at least 1) caps the non-zero weights of an oblique "
     "router: each node's path stops at its first point with more. A KeyboardInterrupt (Ctrl-C) stops a "
     "refinement on the main thread within about a second and leaves the tree as its last completed node "
     "optimisation left it: a valid tree whose statistics are those of its routing. A refinement holds the tree "
     "alone; other threads that use the tree meanwhile wait until it ends.")
    refine(tree, X, y, sample_weight, n_runs, lambda_, tao_pair_scale, n_jobs, oblique, penalty_scope, oblique_cache,
           oblique_points, oblique_tolerance, oblique_sample_rows, max_oblique_features)
