#include "platform/parakeet/windows.h"

#include "platform/parakeet/encoder.h"
#include "platform/parakeet/engine-text.h"
#include "platform/parakeet/features.h"
#include "platform/parakeet/search.h"
#include "platform/parakeet/transducer.h"

namespace platform::parakeet {
namespace {

const std::string kWordMarker = "\u2581";

// Control tokens (<unk>, <|nospeech|>, ...) are the pieces in angle brackets.
bool control(const std::string& piece) {
  return piece.size() > 2 && piece.front() == '<' && piece.back() == '>';
}

std::string textOf(const std::vector<Token>& tokens, const std::vector<std::string>& pieces) {
  std::string text;
  for (const Token& token : tokens) {
    if (token.id < 0 || static_cast<size_t>(token.id) >= pieces.size()) continue;
    const std::string& piece = pieces[token.id];
    if (control(piece)) continue;
    for (size_t at = 0; at < piece.size();) {
      if (piece.compare(at, kWordMarker.size(), kWordMarker) == 0) {
        text += ' ';
        at += kWordMarker.size();
      } else {
        text += piece[at++];
      }
    }
  }
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

class ParakeetWindows final : public whisper::WindowDecoder {
 public:
  ParakeetWindows(ModelPtr model, LogMel front) : model_(model), front_(std::move(front)), transducer_(model) {}

  Result<std::string> fileWindow(const std::vector<float>& samples, int threads) override {
    const Features features = front_.compute(samples);
    Result<Encoded> encoded = encoder_.encode(*model_, features.values.data(), static_cast<int>(features.frames),
                                              threads);
    if (!encoded.ok()) return encoded.error();
    Result<std::vector<Token>> tokens = greedySearch(transducer_, *encoded, model_->sizes, {});
    if (!tokens.ok()) return tokens.error();
    return textOf(*tokens, model_->pieces);
  }

 private:
  ModelPtr model_;
  LogMel front_;
  EncoderState encoder_;
  Transducer transducer_;
};

}  // namespace

Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual) {
  (void)contextual;
  const Sizes& s = model->sizes;
  Result<LogMel> front = LogMel::make({s.sampleRate, s.nFft, s.window, s.hop, s.mels, s.preemphasis});
  if (!front.ok()) return Error{kModelNotLoaded};
  return std::unique_ptr<whisper::WindowDecoder>(std::make_unique<ParakeetWindows>(std::move(model), std::move(*front)));
}

}  // namespace platform::parakeet
