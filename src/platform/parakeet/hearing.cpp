#include "platform/parakeet/hearing.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "platform/parakeet/engine-text.h"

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

}  // namespace

Result<Hearing> Hearing::make(ModelPtr model, const std::vector<std::string>& contextual) {
  const Sizes& s = model->sizes;
  Result<LogMel> front = LogMel::make({s.sampleRate, s.nFft, s.window, s.hop, s.mels, s.preemphasis});
  if (!front.ok()) return Error{kModelNotLoaded};
  return Hearing(std::move(model), std::move(*front), contextual);
}

Hearing::Hearing(ModelPtr model, LogMel front, const std::vector<std::string>& contextual)
    : model_(model),
      front_(std::move(front)),
      encoder_(std::make_unique<EncoderState>()),
      transducer_(std::make_unique<Transducer>(model)),
      bias_(biasFor(*model->vocabulary, contextual)),
      wordStarts_(wordStarts(*model->vocabulary)) {}

Hearing::Hearing(Hearing&&) noexcept = default;
Hearing& Hearing::operator=(Hearing&&) noexcept = default;
Hearing::~Hearing() = default;

size_t Hearing::frameSamples() const {
  return static_cast<size_t>(model_->sizes.hop) * static_cast<size_t>(model_->sizes.subFactor);
}

Result<std::vector<Token>> Hearing::tokens(const float* samples, size_t count, int threads,
                                           const std::atomic<bool>* cancel) {
  // Less than a hop of audio is no frame of sound: nothing was heard.
  if (count < static_cast<size_t>(model_->sizes.hop)) return std::vector<Token>();
  const Features features = front_.compute(std::span<const float>(samples, count));
  Result<Encoded> encoded =
      encoder_->encode(*model_, features.values.data(), static_cast<int>(features.frames), threads, cancel);
  if (!encoded.ok()) return encoded.error();
  const SearchSettings search{&bias_, &wordStarts_, cancel};
  return biasedSearch(*transducer_, *encoded, model_->sizes, search, kBeam);
}

Result<std::vector<TimedWord>> Hearing::words(const float* samples, size_t count, int threads,
                                              const std::atomic<bool>* cancel) {
  Result<std::vector<Token>> heard = tokens(samples, count, threads, cancel);
  if (!heard.ok()) return heard.error();
  const Vocabulary& vocabulary = *model_->vocabulary;
  const size_t frame = frameSamples();
  std::vector<TimedWord> words;
  std::vector<TokenId> ids;
  const auto close = [&] {
    if (ids.empty()) return;
    std::string text = vocabulary.text(ids);
    ids.clear();
    if (text.empty()) {
      words.pop_back();
      return;
    }
    words.back().text = std::move(text);
    words.back().end = std::min(count, std::max(words.back().end, words.back().start + 1));
  };
  for (const Token& token : *heard) {
    // A piece that does not open a word (a mark, the rest of a word) goes
    // with the word before; one before any word opens one.
    if (vocabulary.startsWord(token.id) || words.empty()) {
      close();
      words.push_back({{}, std::min(count, static_cast<size_t>(token.frame) * frame), 0, 1});
    }
    ids.push_back(token.id);
    words.back().sureness = std::min(words.back().sureness, std::exp(token.logProb));
    words.back().end = static_cast<size_t>(token.frame + std::max(1, token.duration)) * frame;
  }
  close();
  return words;
}

std::string Hearing::text(const std::vector<Token>& tokens) const {
  std::vector<TokenId> ids;
  ids.reserve(tokens.size());
  for (const Token& token : tokens) ids.push_back(token.id);
  return model_->vocabulary->text(ids);
}

}  // namespace platform::parakeet
