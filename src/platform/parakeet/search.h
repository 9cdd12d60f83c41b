// The TDT search over one window's encoder frames: at each step the joint
// scores every token and every duration; the best token is written (the
// blank writes nothing) and the best duration says how many frames to move
// on. A blank that would stay on its frame moves one frame, and a frame
// that has written max-symbols tokens in a row is left, so the search ends
// on every input.
//
// Greedy: one hypothesis. Its text on read speech matched a beam's within
// a word on the reference sets, at a fraction of the cost; the bias tree
// (bias.h) tips its close calls.
#pragma once

#include <atomic>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/bias.h"
#include "platform/parakeet/encoder.h"
#include "platform/parakeet/transducer.h"

namespace platform::parakeet {

// A written token: its id, the encoder frame it was written on (80 ms
// each), the frames its duration moved on, and its log-probability.
struct Token {
  int id = 0;
  int frame = 0;
  int duration = 0;
  float logProb = 0;
};

struct SearchSettings {
  const BiasTree* bias = nullptr;            // may be null or empty
  const std::vector<bool>* wordStarts = nullptr;  // by token id: the piece opens a word; needed with a bias
  const std::atomic<bool>* cancel = nullptr;  // may be null
};

// The tokens for `encoded`, in order. An error when ggml failed or `cancel`
// was set.
Result<std::vector<Token>> greedySearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                        const SearchSettings& settings);

}  // namespace platform::parakeet
