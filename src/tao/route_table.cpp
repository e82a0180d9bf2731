#include "tao/route_table.hpp"

#include <stdexcept>

namespace tao {

RouteTable::RouteTable(const std::vector<ShapeFunctionNode>& nodes,
                       const std::vector<std::vector<unsigned long>>& childIndices, const arma::Mat<float>& X)
    : nodes_(nodes), childIndices_(childIndices), X_(X), routes_(nodes.size()) {
  for (unsigned long id = 0; id < nodes.size(); ++id) refresh(id);
}

void RouteTable::refresh(unsigned long id) {
  const ShapeFunctionNode& node = nodes_.at(id);
  routes_.at(id) = node.leaf() ? NodeRoute() : NodeRoute(node, X_);
}

unsigned long RouteTable::leafFrom(unsigned long start, unsigned long long sample) const {
  unsigned long current = start;
  while (!nodes_.at(current).leaf()) {
    const unsigned long k = routes_[current].child(sample);
    const std::vector<unsigned long>& children = childIndices_.at(current);
    if (k >= children.size()) throw std::runtime_error(kWalkOutOfRangeMessage);
    current = children[k];
  }
  return current;
}

}  // namespace tao
