#include "platform/parakeet/windows.h"

#include "platform/parakeet/encoder.h"
#include "platform/parakeet/engine-text.h"
#include "platform/parakeet/features.h"
#include "platform/parakeet/search.h"
#include "platform/parakeet/transducer.h"

namespace platform::parakeet {
namespace {

// Added to a matched token's log-probability: enough to tip a close call
// towards a listed spelling, not to put a word where none was said. On the
// vocabulary sentences and librivox (tests/realstack/vocabulary), with the
// beam taken only where it writes more listed words (biasedSearch), 3 heard
// 30 of the 31 listed words in flite's voices and 27 in Piper's, 2.5 heard
// 28 and 27, 3.5 30 and 28, none of them a listed word where it was not
// said; a beam taken always wrote three such words at 4, and "Mordrey"
// three times over "Mr. John Dashwood" at 8.
constexpr float kBiasBonus = 3.0f;

// Hypotheses the search keeps when it biases: four found the listed words
// that two missed, and eight found no more.
constexpr size_t kBeam = 4;

BiasTree biasFor(const Vocabulary& vocabulary, const std::vector<std::string>& contextual) {
  std::vector<std::vector<int>> words;
  for (const std::string& entry : contextual) {
    std::vector<TokenId> tokens = vocabulary.encode(entry);
    if (!tokens.empty()) words.emplace_back(tokens.begin(), tokens.end());
  }
  return BiasTree(words, kBiasBonus);
}

std::vector<bool> wordStarts(const Vocabulary& vocabulary) {
  std::vector<bool> starts(vocabulary.size() + 1, false);
  for (size_t id = 0; id < vocabulary.size(); ++id) starts[id] = vocabulary.startsWord(static_cast<TokenId>(id));
  return starts;
}

class ParakeetWindows final : public whisper::WindowDecoder {
 public:
  ParakeetWindows(ModelPtr model, LogMel front, const std::vector<std::string>& contextual)
      : model_(model),
        front_(std::move(front)),
        transducer_(model),
        bias_(biasFor(*model->vocabulary, contextual)),
        wordStarts_(wordStarts(*model->vocabulary)) {}

  Result<std::string> fileWindow(const std::vector<float>& samples, int threads) override {
    // Less than a hop of audio is no frame of sound: nothing was heard.
    if (samples.size() < static_cast<size_t>(model_->sizes.hop)) return std::string();
    const Features features = front_.compute(samples);
    Result<Encoded> encoded = encoder_.encode(*model_, features.values.data(), static_cast<int>(features.frames),
                                              threads);
    if (!encoded.ok()) return encoded.error();
    const SearchSettings search{&bias_, &wordStarts_};
    Result<std::vector<Token>> tokens = biasedSearch(transducer_, *encoded, model_->sizes, search, kBeam);
    if (!tokens.ok()) return tokens.error();
    std::vector<TokenId> ids;
    for (const Token& token : *tokens) ids.push_back(token.id);
    return model_->vocabulary->text(ids);
  }

 private:
  ModelPtr model_;
  LogMel front_;
  EncoderState encoder_;
  Transducer transducer_;
  const BiasTree bias_;
  const std::vector<bool> wordStarts_;
};

}  // namespace

Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual) {
  const Sizes& s = model->sizes;
  Result<LogMel> front = LogMel::make({s.sampleRate, s.nFft, s.window, s.hop, s.mels, s.preemphasis});
  if (!front.ok()) return Error{kModelNotLoaded};
  return std::unique_ptr<whisper::WindowDecoder>(std::make_unique<ParakeetWindows>(std::move(model), std::move(*front), contextual));
}

}  // namespace platform::parakeet
