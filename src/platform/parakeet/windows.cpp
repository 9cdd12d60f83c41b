/*
 * Adapts Hearing to the interface a file worker decodes windows through: samples become tokens,
 * and tokens become text, with an error in the first step returned as it is.
 */
#include "platform/parakeet/windows.h"

#include "platform/parakeet/hearing.h"

namespace platform::parakeet {
namespace {

class ParakeetWindows final : public whisper::WindowDecoder {
 public:
  explicit ParakeetWindows(Hearing hearing) : hearing_(std::move(hearing)) {}

  Result<std::string> fileWindow(const std::vector<float>& samples, int threads) override {
    Result<std::vector<Token>> tokens = hearing_.tokens(samples.data(), samples.size(), threads);
    if (!tokens.ok()) return tokens.error();
    return hearing_.text(*tokens);
  }

 private:
  Hearing hearing_;
};

}  // namespace

Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual) {
  // The contextual words are given once, here, so one Hearing with the same bias serves every
  // window of this decoder.
  Result<Hearing> hearing = Hearing::make(std::move(model), contextual);
  if (!hearing.ok()) return hearing.error();
  return std::unique_ptr<whisper::WindowDecoder>(std::make_unique<ParakeetWindows>(std::move(*hearing)));
}

}  // namespace platform::parakeet
