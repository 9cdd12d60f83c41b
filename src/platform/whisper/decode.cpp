#include "platform/whisper/decode.h"

#include <whisper.h>

#include <algorithm>

#include "platform/whisper/engine-log.h"

namespace platform::whisper {
namespace {

constexpr size_t kSamplesPerPosition = 320;  // 10 ms mel frames, halved by the encoder's stride
// Encoder positions past the audio: a second. Fewer, and the last word of
// a window is dropped or repeated now and then.
constexpr int kTrailingPositions = 50;
// whisper.cpp leaves audio shorter than 100 ms undecoded, and Whisper
// guesses more on a fraction of a word than on a word and some quiet.
constexpr size_t kShortestSamples = 16000;

int audioContext(size_t samples, int modelContext) {
  const auto positions = static_cast<int>((samples + kSamplesPerPosition - 1) / kSamplesPerPosition);
  return std::min(modelContext, positions + kTrailingPositions);
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

}  // namespace

Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = settings.threads;
  params.language = settings.language.c_str();
  params.detect_language = false;
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = true;
  params.single_segment = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;  // "[Music]", "(laughs)", "♪": not dictated words
  params.initial_prompt = settings.prompt.empty() ? nullptr : settings.prompt.c_str();
  std::vector<float> padded;
  const std::vector<float>* audio = &samples;
  if (samples.size() < kShortestSamples) {
    padded = samples;
    padded.resize(kShortestSamples, 0.0f);
    audio = &padded;
  }
  params.audio_ctx = audioContext(audio->size(), whisper_n_audio_ctx(model));
  if (whisper_full_with_state(model, state, params, audio->data(), static_cast<int>(audio->size())) != 0)
    return Error{kDecoderFailure};
  std::string text;
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    const char* piece = whisper_full_get_segment_text_from_state(state, i);
    if (piece != nullptr) text += piece;
  }
  return trimmed(text);
}

std::string promptFor(const std::vector<std::string>& contextualStrings) {
  std::string prompt;
  for (const std::string& entry : contextualStrings) prompt += (prompt.empty() ? "" : ", ") + entry;
  return prompt.empty() ? prompt : prompt + ".";
}

}  // namespace platform::whisper
