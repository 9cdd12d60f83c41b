#include "platform/parakeet/search.h"

#include <algorithm>
#include <cmath>

#include "platform/parakeet/engine-text.h"

namespace platform::parakeet {
namespace {

// log-softmax of logits[0, n) in place; returns nothing, keeps the order.
void logSoftmax(float* logits, int n) {
  const float top = *std::max_element(logits, logits + n);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i] - top));
  const float shift = top + static_cast<float>(std::log(sum));
  for (int i = 0; i < n; ++i) logits[i] -= shift;
}

struct Choice {
  int token = 0;
  float logProb = 0;
};

// The best token from `node`, its bonus counted.
Choice bestToken(float* scores, int vocab, const SearchSettings& settings, BiasTree::Node node) {
  const BiasTree* bias = settings.bias;
  int best = static_cast<int>(std::max_element(scores, scores + vocab) - scores);
  if (bias == nullptr || bias->empty()) return {best, scores[best]};
  logSoftmax(scores, vocab);
  float bestScore = scores[best];
  const auto consider = [&](const std::unordered_map<int, BiasTree::Node>& next) {
    for (const auto& [token, child] : next) {
      if (token < 0 || token >= vocab) continue;
      const float biased = scores[token] + bias->bonus();
      if (biased > bestScore) {
        bestScore = biased;
        best = token;
      }
    }
  };
  if (node != 0) consider(bias->next(node));
  consider(bias->next(0));
  return {best, scores[best]};
}

}  // namespace

Result<std::vector<Token>> greedySearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                        const SearchSettings& settings) {
  std::vector<Token> tokens;
  Result<Prediction> prediction = transducer.start();
  if (!prediction.ok()) return prediction.error();
  const int vocab = sizes.vocab, width = sizes.predHidden;
  const int durations = static_cast<int>(sizes.durations.size());
  BiasTree::Node node = 0;
  int frame = 0, symbolsHere = 0;
  while (frame < encoded.frames) {
    if (settings.cancel != nullptr && settings.cancel->load(std::memory_order_relaxed)) {
      return Error{kDecoderFailure};
    }
    Result<std::vector<float>> logits =
        transducer.joint(encoded.projected.data() + static_cast<size_t>(frame) * width, *prediction);
    if (!logits.ok()) return logits.error();
    float* scores = logits->data();
    const int durationIndex =
        static_cast<int>(std::max_element(scores + vocab, scores + vocab + durations) - (scores + vocab));
    int advance = sizes.durations[durationIndex];
    // bestToken turns the scores into log-probabilities when it biases.
    const bool biased = settings.bias != nullptr && !settings.bias->empty();
    if (!biased) logSoftmax(scores, vocab);
    const Choice choice = bestToken(scores, vocab, settings, node);
    if (choice.token == sizes.blank) {
      advance = std::max(advance, 1);
    } else {
      tokens.push_back({choice.token, frame, advance, choice.logProb});
      if (biased) {
        const bool opens = settings.wordStarts != nullptr &&
                           static_cast<size_t>(choice.token) < settings.wordStarts->size() &&
                           (*settings.wordStarts)[choice.token];
        node = settings.bias->step(node, choice.token, opens);
      }
      prediction = transducer.next(*prediction, choice.token);
      if (!prediction.ok()) return prediction.error();
      if (advance == 0 && ++symbolsHere >= sizes.maxSymbolsPerStep) advance = 1;
    }
    if (advance > 0) symbolsHere = 0;
    frame += advance;
  }
  return tokens;
}

}  // namespace platform::parakeet
