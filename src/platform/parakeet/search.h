// The TDT search over one window's encoder frames: at each step the joint
// scores every token and every duration; the best token is written (the
// blank writes nothing) and the best duration says how many frames to move
// on. A blank that would stay on its frame moves one frame, and a frame
// that has written max-symbols tokens in a row is left, so the search ends
// on every input.
//
// Greedy: one hypothesis, the model's own best path. With the host's
// words (bias.h), a beam: a word's bonus has to be given before its tokens
// are all heard and taken back when they are not, which only hypotheses
// that keep both readings can do; greedy decoding, given the same bonus,
// wrote a listed word's first piece where another word was said.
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

// The tokens for `encoded` by a beam of `beam` hypotheses (at most
// Transducer::kMostAtOnce), the bias counted: each hypothesis is scored by
// its tokens' and durations' log-probabilities and the bonus of the listed
// words it has written or is writing; a word left half-written gives its
// bonus back. The hypotheses on the earliest frame are extended first, all
// of them in one call of the joint network, and the best `beam` of what
// they and the others give are kept; those that reach the last frame end,
// and the best of them is the text.
Result<std::vector<Token>> beamSearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                      const SearchSettings& settings, size_t beam);

// How many listed words `tokens` write whole (the bias tree walked along
// them as the search walks it).
size_t listedWords(const std::vector<Token>& tokens, const SearchSettings& settings);

// The text's tokens with the host's words: the greedy path, unless the
// biased beam (beamSearch) writes more listed words whole, when the beam's.
// The beam's paths score one factor per step, and away from the listed
// words its choice was the worse one now and then (Italian dictation:
// "signor l'irgola" where the greedy path heard "signor Rompi, la"), so it
// is taken only for what it is there for.
Result<std::vector<Token>> biasedSearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                        const SearchSettings& settings, size_t beam);

}  // namespace platform::parakeet
