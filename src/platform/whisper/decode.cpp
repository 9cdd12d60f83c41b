#include "platform/whisper/decode.h"

#include <whisper.h>

#include <algorithm>
#include <optional>

#include "platform/whisper/engine-log.h"
#include "platform/whisper/words.h"

namespace platform::whisper {
namespace {

constexpr size_t kSamplesPerPosition = 320;  // 10 ms mel frames, halved by the encoder's stride
constexpr size_t kSamplesPerTimestamp = 160;  // whisper.cpp's segment times count 10 ms
// Encoder positions past the audio: a second. Fewer, and the last word of
// a window is dropped or repeated now and then.
constexpr int kTrailingPositions = 50;
// whisper.cpp leaves audio shorter than 100 ms undecoded, and Whisper
// guesses more on a fraction of a word than on a word and some quiet.
constexpr size_t kShortestSamples = 16000;
constexpr int kTokensPerSecond = 8;
constexpr int kBeams = 5;
constexpr size_t kLooseRun = 6;
constexpr size_t kLongestStutter = 8;
constexpr size_t kStutterLength = 16;
// Whisper's own first step up when a pass fails its checks.
constexpr float kWarmerTemperature = 0.2f;

int audioContext(size_t samples, int modelContext) {
  const auto positions = static_cast<int>((samples + kSamplesPerPosition - 1) / kSamplesPerPosition);
  return std::min(modelContext, positions + kTrailingPositions);
}

int mostTokens(size_t samples) {
  return static_cast<int>(kTokensPerSecond * static_cast<double>(samples) / 16000.0) + kTokensPerSecond;
}

// Without the spaces around it, and without marks before its first word:
// Whisper opens a segment that follows a breath with the comma or full stop
// of the one before (", the new warehouse"), which the text before already
// has; a text of marks alone is no text.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" ,.;:!?");
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Words compared as spoken: case and the marks around them aside. A run of
// six words or more may differ in one word of every six: a loop the
// model falls into is rarely word for word ("The customer's servers-alts
// will be ready next Wednesday. The customer's server's-alts will be ready
// next Wednesday."), while a person who says a phrase again at once says
// it as it was ("I will call you, I will email you").
bool sameWords(const Words& words, size_t a, size_t b, size_t count) {
  size_t different = 0;
  for (size_t i = 0; i < count; ++i) {
    if (spokenForm(words[a + i]) != spokenForm(words[b + i]) && ++different > count / kLooseRun) return false;
  }
  return true;
}

// How many words of `words` come before the model starts repeating itself.
size_t beforeRepeats(const Words& words) {
  for (size_t at = 0; at < words.size(); ++at) {
    if (at + 2 < words.size() && sameWords(words, at, at + 1, 1) && sameWords(words, at, at + 2, 1))
      return at + 1;
    for (size_t run = 2; at + 2 * run <= words.size(); ++run) {
      if (sameWords(words, at, at + run, run)) return at + run;
    }
  }
  return words.size();
}

whisper_full_params paramsFor(whisper_context* model, size_t samples, const DecodeSettings& settings, Pass pass,
                              Attempt attempt) {
  whisper_full_params params =
      whisper_full_default_params(pass == Pass::kFile ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  if (pass == Pass::kFile) params.beam_search.beam_size = kBeams;
  params.n_threads = settings.threads;
  params.language = settings.language.c_str();
  params.detect_language = false;
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = attempt != Attempt::kTimestamps;
  params.single_segment = attempt != Attempt::kTimestamps;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;  // "[Music]", "(laughs)", "♪": not dictated words
  params.initial_prompt = settings.prompt.empty() ? nullptr : settings.prompt.c_str();
  // A file's window is encoded over Whisper's whole 30 s, as whisper-cli
  // encodes it: a shortened encoder loses the prompt's names (vocabulary
  // recall 77 % against 96 % on short sentences), and the multilingual model
  // fed one loops on a sentence until its token bound ("Wir haben heute
  // ... gehabt. Wir haben heute ..."), so its live text that stays gets the
  // whole window too. Partials, decoded many times over, take the short one.
  if (pass == Pass::kPartial || (pass == Pass::kFinal && !whisper_is_multilingual(model)))
    params.audio_ctx = audioContext(samples, whisper_n_audio_ctx(model));
  params.max_tokens = mostTokens(samples);
  if (pass == Pass::kPartial) params.temperature_inc = 0.0f;
  if (attempt == Attempt::kWarmer) params.temperature = kWarmerTemperature;
  return params;
}

// Where the model stutters inside a word, repeating a few letters over and
// over ("old-s-y-y-y-y-y-y"): a stretch of kStutterLength characters or more
// that repeats a period of one to eight characters. A person's text has no
// such stretch ("...": three), a number's groups of digits come far short
// of it ("1,000,000": eight). npos when there is none.
size_t stutterAt(const std::string& text) {
  for (size_t period = 1; period <= kLongestStutter; ++period) {
    size_t run = 0;
    for (size_t i = 0; i + period < text.size(); ++i) {
      run = text[i] == text[i + period] ? run + 1 : 0;
      if (run >= kStutterLength) return i + 1 - run;
    }
  }
  return std::string::npos;
}

}  // namespace

Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings, Pass pass, const std::atomic<bool>* cancel) {
  std::vector<float> padded;
  const std::vector<float>* audio = &samples;
  if (samples.size() < kShortestSamples) {
    padded = samples;
    padded.resize(kShortestSamples, 0.0f);
    audio = &padded;
  }
  const auto once = [&](Attempt attempt) -> Result<std::string> {
    whisper_full_params params = paramsFor(model, audio->size(), settings, pass, attempt);
    if (cancel != nullptr) {
      // Checked between the network's steps, encoder and decoder alike.
      params.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
      params.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
    }
    if (whisper_full_with_state(model, state, params, audio->data(), static_cast<int>(audio->size())) != 0)
      return Error{kDecoderFailure};
    // A segment that Whisper places after the end of the audio is one it
    // made up in the silence the encoder reads past it, most often the
    // window's last sentence said again.
    const auto audioEnd = static_cast<int64_t>(samples.size() / kSamplesPerTimestamp);
    std::string text;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
      if (attempt == Attempt::kTimestamps && whisper_full_get_segment_t0_from_state(state, i) >= audioEnd) break;
      const char* piece = whisper_full_get_segment_text_from_state(state, i);
      if (piece != nullptr) text += piece;
    }
    return trimmed(text);
  };
  // A partial is shown for a moment and decoded again soon: one pass.
  if (pass == Pass::kPartial) {
    Result<std::string> text = once(Attempt::kPlain);
    if (!text.ok()) return text;
    return withoutRepeats(*text);
  }
  return firstWithoutLoop(once);
}

Result<std::string> Decoder::run(const std::vector<float>& samples, Pass pass, const std::atomic<bool>* cancel) {
  if (pass != Pass::kPartial) {
    Result<State> fresh = newState(model);
    if (!fresh.ok()) return Error{kDecoderFailure};
    state = std::move(*fresh);
  }
  return decode(model.get(), state.get(), samples, settings, pass, cancel);
}

bool loops(const std::string& text) {
  const Words words = wordsOf(text);
  return beforeRepeats(words) != words.size() || stutterAt(text) != std::string::npos;
}

Result<std::string> firstWithoutLoop(const std::function<Result<std::string>(Attempt)>& attempt) {
  std::optional<std::string> first;
  for (Attempt tried : kAttempts) {
    Result<std::string> text = attempt(tried);
    if (!text.ok() || !loops(*text)) return text;
    if (!first) first = std::move(*text);
  }
  return withoutRepeats(first.value_or(""));
}

std::string withoutRepeats(const std::string& text) {
  // A word the model stutters on is no word: the text ends before it.
  const size_t stutter = stutterAt(text);
  const std::string before = stutter == std::string::npos ? text : text.substr(0, text.rfind(' ', stutter) + 1);
  Words words = wordsOf(before);
  const size_t kept = beforeRepeats(words);
  if (kept == words.size() && stutter == std::string::npos) return text;
  words.resize(kept);
  return joined(words);
}

}  // namespace platform::whisper
