#include "platform/whisper/decode.h"

#include <whisper.h>

#include <algorithm>

#include "platform/whisper/engine-log.h"
#include "platform/whisper/local-agreement.h"

namespace platform::whisper {
namespace {

constexpr size_t kSamplesPerPosition = 320;  // 10 ms mel frames, halved by the encoder's stride
// Encoder positions past the audio: a second. Fewer, and the last word of
// a window is dropped or repeated now and then.
constexpr int kTrailingPositions = 50;
// whisper.cpp leaves audio shorter than 100 ms undecoded, and Whisper
// guesses more on a fraction of a word than on a word and some quiet.
constexpr size_t kShortestSamples = 16000;
constexpr int kTokensPerSecond = 8;
constexpr size_t kLongestRepeat = 16;
constexpr int kBeams = 5;

int audioContext(size_t samples, int modelContext) {
  const auto positions = static_cast<int>((samples + kSamplesPerPosition - 1) / kSamplesPerPosition);
  return std::min(modelContext, positions + kTrailingPositions);
}

int mostTokens(size_t samples) {
  return static_cast<int>(kTokensPerSecond * static_cast<double>(samples) / 16000.0) + kTokensPerSecond;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Words compared as spoken: case and the marks around them aside.
bool sameWords(const Words& words, size_t a, size_t b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (spokenForm(words[a + i]) != spokenForm(words[b + i])) return false;
  }
  return true;
}

// How many words of `words` come before the model starts repeating itself.
size_t beforeRepeats(const Words& words) {
  for (size_t at = 0; at < words.size(); ++at) {
    if (at + 2 < words.size() && sameWords(words, at, at + 1, 1) && sameWords(words, at, at + 2, 1))
      return at + 1;
    for (size_t run = 2; run <= kLongestRepeat && at + 2 * run <= words.size(); ++run) {
      if (sameWords(words, at, at + run, run)) return at + run;
    }
  }
  return words.size();
}

}  // namespace

Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings, Pass pass, const std::atomic<bool>* cancel) {
  whisper_full_params params =
      whisper_full_default_params(pass == Pass::kFile ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  if (pass == Pass::kFile) params.beam_search.beam_size = kBeams;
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
  // The multilingual model, fed a shortened encoder, loops on a sentence
  // until its token bound ("Wir haben heute ... gehabt. Wir haben heute
  // ..."): its text that stays gets the whole 30 s window, as whisper-cli
  // gives it; only its fleeting partials take the short one.
  if (pass == Pass::kPartial || !whisper_is_multilingual(model))
    params.audio_ctx = audioContext(audio->size(), whisper_n_audio_ctx(model));
  params.max_tokens = mostTokens(audio->size());
  if (pass == Pass::kPartial) params.temperature_inc = 0.0f;
  if (cancel != nullptr) {
    // Checked between the network's steps, encoder and decoder alike.
    params.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
  }
  if (whisper_full_with_state(model, state, params, audio->data(), static_cast<int>(audio->size())) != 0)
    return Error{kDecoderFailure};
  std::string text;
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    const char* piece = whisper_full_get_segment_text_from_state(state, i);
    if (piece != nullptr) text += piece;
  }
  return withoutRepeats(trimmed(text));
}

std::string withoutRepeats(const std::string& text) {
  Words words = wordsOf(text);
  const size_t kept = beforeRepeats(words);
  if (kept == words.size()) return text;
  words.resize(kept);
  return joined(words);
}

}  // namespace platform::whisper
