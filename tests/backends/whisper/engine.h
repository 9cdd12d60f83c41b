// What the engine tests share: the real English model read once per test
// process, the detector, audio made in code or read from the test data, a
// scripted audio source, and a record of every window handed to whisper.cpp.
//
// The record comes from the link: the test program is linked with
// --wrap=whisper_full_with_state, so the engine's one call into the decoder
// goes through a function here first. It shows what no text can: which
// audio was decoded, how long each window was, whether it was a partial
// pass, and with which language and prompt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/audio-source.h"
#include "platform/whisper/decode.h"
#include "platform/whisper/voice-activity.h"

namespace whisper_test {

constexpr size_t kRate = 16000;
constexpr size_t seconds(double s) { return static_cast<size_t>(s * kRate); }

using Samples = std::vector<int16_t>;

// The build's English model file and the detector's, under its model root.
std::string englishModelPath();
std::string voiceActivityPath();

// A decoder over the process's one English model, with a state of its own.
platform::whisper::Decoder englishDecoder();
std::unique_ptr<platform::whisper::VoiceActivity> detector();

// The audio file at `path` as 16 kHz samples, read as the tool reads files.
Samples audioFile(const std::string& path);
// A librivox recording ("sense_..._0870") as 16 kHz samples; its reference
// text.
Samples recording(const std::string& name);
std::string reference(const std::string& name);
// The five librivox recordings one after another, `times` over, and their
// reference texts likewise.
Samples allRecordings(int times = 1);
std::string allReferences(int times = 1);

// Audio made in code, at 16 kHz.
Samples silence(double s);
Samples whiteNoise(double s, double rms, unsigned seed = 5);
Samples hum(double s, double hertz, double amplitude);  // mains hum with its harmonics
Samples clicks(double s, double every, double amplitude);
void append(Samples& to, const Samples& more);
std::vector<float> asFloat(const Samples& samples);

// Hands out scripted audio in fixed blocks, then the end, or an error once
// `errorAfter` samples have gone out.
class ScriptedSource final : public platform::sound::AudioSource {
 public:
  explicit ScriptedSource(Samples audio, size_t block = 1600, std::optional<size_t> errorAfter = {})
      : audio_(std::move(audio)), block_(block), errorAfter_(errorAfter) {}
  platform::Result<> next(std::vector<int16_t>& out) override;
  // The end of the audio said ahead, as a host's stop does, from any thread.
  const std::atomic<bool>* endSignal() const override { return &ends_; }
  void signalEnd() { ends_ = true; }
  static constexpr const char* kError = "The scripted audio failed.";

 private:
  Samples audio_;
  size_t block_;
  std::optional<size_t> errorAfter_;
  size_t at_ = 0;
  std::atomic<bool> ends_{false};
};

// One call into whisper.cpp's decoder, as the wrapper saw it.
struct Decoding {
  size_t samples = 0;
  bool partial = false;  // one greedy pass, no fallback (Pass::kPartial)
  std::string language;
  std::string prompt;
  std::chrono::steady_clock::time_point started, ended;
  int outcome = 0;  // whisper.cpp's: not 0 when it failed or gave up
};
// Every decoding since the last clear, in the order they started.
std::vector<Decoding> decodings();
void clearDecodings();
// Runs on the decoding's thread before it starts, with the number of
// decodings started before it; empty: none.
void beforeEachDecoding(std::function<void(size_t index)> hook);

}  // namespace whisper_test
