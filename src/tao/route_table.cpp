#include "tao/route_table.hpp"

#include <stdexcept>

namespace tao {

RouteTable::RouteTable(const std::vector<ShapeFunctionNode>& nodes,
                       const std::vector<std::vector<unsigned long>>& childIndices, const arma::Mat<float>& X)
    : nodes_(nodes), childIndices_(childIndices), X_(X), steps_(nodes.size()) {
  for (unsigned long id = 0; id < nodes.size(); ++id) refresh(id);
}

void RouteTable::refresh(unsigned long id) {
  const ShapeFunctionNode& node = nodes_.at(id);
  Step& step = steps_.at(id);
  step = Step();
  if (node.leaf()) return;
  step.leaf = false;
  step.route = NodeRoute(node, X_);
  if (id >= childIndices_.size()) return;  // refused when a walk reaches it
  step.children = childIndices_[id].data();
  step.numChildren = childIndices_[id].size();
}

unsigned long RouteTable::leafFrom(unsigned long start, unsigned long long sample) const {
  unsigned long current = start;
  while (true) {
    const Step& step = steps_.at(current);
    if (step.leaf) return current;
    const unsigned long k = step.route.child(sample);
    if (k >= step.numChildren) {
      children(current);  // a node without a child list is refused first
      throw std::runtime_error(kWalkOutOfRangeMessage);
    }
    current = step.children[k];
  }
}

}  // namespace tao
