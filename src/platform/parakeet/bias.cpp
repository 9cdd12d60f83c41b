/*
 * Builds the words' tokens into a prefix tree held in one vector, a node being its index there,
 * then walks it a token at a time; the bonus is decided by the same step as the walk.
 */
#include "platform/parakeet/bias.h"

namespace platform::parakeet {

BiasTree::BiasTree(const std::vector<std::vector<int>>& words, float bonus) : bonus_(bonus) {
  for (const std::vector<int>& word : words) {
    // An empty word would otherwise mark the root as complete.
    if (word.empty()) continue;
    Node node = 0;
    for (int token : word) {
      auto found = nodes_[node].children.find(token);
      if (found != nodes_[node].children.end()) {
        node = found->second;
        continue;
      }
      // The index the push_back below fills: {5, 7} and {5, 9} make nodes 1, 2 and 3, sharing 1.
      const Node child = static_cast<Node>(nodes_.size());
      const int depth = nodes_[node].depth + 1;
      nodes_[node].children.emplace(token, child);
      nodes_.push_back(Entry{});
      nodes_.back().depth = depth;
      node = child;
    }
    nodes_[node].complete = true;
  }
}

BiasTree::Node BiasTree::step(Node node, int token, bool startsWord) const {
  // The root's branches open words, so from there startsWord is checked first.
  if (node != 0) {
    auto found = nodes_[node].children.find(token);
    if (found != nodes_[node].children.end()) return found->second;
  }
  if (!startsWord) return 0;
  auto fromRoot = nodes_[0].children.find(token);
  return fromRoot == nodes_[0].children.end() ? 0 : fromRoot->second;
}

float BiasTree::bonusFor(Node node, int token, bool startsWord) const {
  const Node after = step(node, token, startsWord);
  // A token that leaves one match but opens another word still earns the bonus.
  return after == 0 ? 0.0f : bonus_;
}

}  // namespace platform::parakeet
