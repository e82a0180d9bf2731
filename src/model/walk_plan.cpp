/*
 * Flattens each internal node's routing into the step stored under its node id, turning a split's
 * child positions into child ids, while leaves keep the default step.
 */
#include "model/walk_plan.hpp"

#include "model/node_route.hpp"

WalkPlan::WalkPlan(const LumardTree& tree) : steps_(tree.nodes.size()) {
  for (const ShapeFunctionNode& node : tree.nodes) {
    if (node.leaf()) continue;
    Step& step = steps_[node.index];
    const std::vector<unsigned long>& children = tree.childIndices.at(node.index);
    step.leaf = false;
    step.children = children.data();
    step.numChildren = children.size();
    const auto split = NodeRoute::splitOf(node);
    // A split naming a child position beyond the list becomes a routed node, because the lookups
    // below would read past it.
    step.split = split && split->below < children.size() && split->above < children.size() &&
                 split->missing < children.size();
    if (step.split) {
      step.row = node.routingFeatures[0];
      step.threshold = split->threshold;
      step.below = children[split->below];
      step.above = children[split->above];
      step.missing = children[split->missing];
    } else {
      step.routed = routedCount_++;
    }
  }
}
