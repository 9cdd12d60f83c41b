// Contextual biasing: the host's words made likelier where the audio
// supports them. The words' token sequences form a prefix tree; a token
// that goes on along a branch from where the decoder is gets a bonus to its
// log-probability, and a word is only begun at a word's start (a token
// whose piece opens with the word marker). The bonus is small enough that
// the audio still decides: it tips a close call towards the listed
// spelling ("Tavrin" over "Tavern"), it does not put a word where none was
// said. When a match breaks off, what it was given is taken back from the
// hypothesis' score, so a beam that followed a word part-way and left it
// competes on the audio alone (sherpa-onnx's hotwords and NeMo's word
// boosting work the same way).
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace platform::parakeet {

class BiasTree {
 public:
  // A node of the tree; 0 is the root, where no word is being matched.
  using Node = int;

  BiasTree() = default;
  // `words`: each word's tokens, as the vocabulary encodes it after a
  // space. `bonus`: added per matched token.
  BiasTree(const std::vector<std::vector<int>>& words, float bonus);

  bool empty() const { return nodes_.size() <= 1; }
  float bonus() const { return bonus_; }

  // The node after `token` from `node`: along the branch when there is one;
  // else, when the token can open a word, from the root; else the root.
  // `startsWord`: whether the token's piece opens a word.
  Node step(Node node, int token, bool startsWord) const;
  // The bonus `token` earns from `node` (0 when it follows no branch).
  float bonusFor(Node node, int token, bool startsWord) const;
  // How many tokens deep `node` is: what a broken match gives back is
  // depth x bonus.
  int depth(Node node) const { return nodes_[node].depth; }
  // Whether a listed word ends at `node`.
  bool complete(Node node) const { return nodes_[node].complete; }
  // The tokens that go on from `node` (from the root only tokens opening a
  // word are listed there).
  const std::unordered_map<int, Node>& next(Node node) const { return nodes_[node].children; }

 private:
  struct Entry {
    std::unordered_map<int, Node> children;
    int depth = 0;
    bool complete = false;
  };
  std::vector<Entry> nodes_{Entry{}};
  float bonus_ = 0;
};

}  // namespace platform::parakeet
