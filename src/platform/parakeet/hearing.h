// One decoding of a stretch of audio by Parakeet, as both loops run it: the
// front end, the encoder and the search biased by the host's words; and its
// tokens as words, each with the stretch of audio it was heard in.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/bias.h"
#include "platform/parakeet/encoder.h"
#include "platform/parakeet/features.h"
#include "platform/parakeet/model.h"
#include "platform/parakeet/search.h"
#include "platform/parakeet/transducer.h"

namespace platform::parakeet {

// A word as the search wrote it ("Zoho," with its marks and capitals), and
// where it was heard: from its first token's frame to the end of its last
// token's duration, in samples of the audio decoded. `sureness`: the
// probability of its least likely token.
struct TimedWord {
  std::string text;
  size_t start = 0, end = 0;
  float sureness = 1;
};

// One worker's decoding state over the shared model: its front end, encoder
// and transducer, and the bias of the host's words. Used by one thread.
class Hearing {
 public:
  // An error when the model's front end is out of range.
  static Result<Hearing> make(ModelPtr model, const std::vector<std::string>& contextual);

  // The tokens of `count` samples of 16 kHz audio from `samples`, decoded
  // on `threads` threads. An error when ggml failed or `cancel` (may be
  // null) was set.
  Result<std::vector<Token>> tokens(const float* samples, size_t count, int threads,
                                    const std::atomic<bool>* cancel = nullptr);
  // The same, as words.
  Result<std::vector<TimedWord>> words(const float* samples, size_t count, int threads,
                                       const std::atomic<bool>* cancel = nullptr);
  // The text the tokens write.
  std::string text(const std::vector<Token>& tokens) const;

  // Samples per encoder frame: the hop times the subsampling.
  size_t frameSamples() const;

  Hearing(Hearing&&) noexcept;
  Hearing& operator=(Hearing&&) noexcept;
  ~Hearing();

 private:
  Hearing(ModelPtr model, LogMel front, const std::vector<std::string>& contextual);

  ModelPtr model_;
  LogMel front_;
  std::unique_ptr<EncoderState> encoder_;
  std::unique_ptr<Transducer> transducer_;
  BiasTree bias_;
  std::vector<bool> wordStarts_;
};

}  // namespace platform::parakeet
