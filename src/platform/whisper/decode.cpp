#include "platform/whisper/decode.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/sound/resampler.h"
#include "platform/text.h"
#include "platform/whisper/engine-log.h"
#include "platform/whisper/words.h"
#include "platform/whisper/worker.h"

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
constexpr size_t kShortestCutRound = 4;
constexpr size_t kLongestStutter = 8;
constexpr size_t kStutterLength = 16;
// A file's text that Whisper may have ended early (fileText).
constexpr double kSparseShortestSeconds = 3.0;
constexpr double kSparseWordsPerSecond = 1.0;
// Whisper's own first step up when a pass fails its checks.
constexpr float kWarmerTemperature = 0.2f;

int audioContext(size_t samples, int modelContext) {
  const auto positions = static_cast<int>((samples + kSamplesPerPosition - 1) / kSamplesPerPosition);
  return std::min(modelContext, positions + kTrailingPositions);
}

int mostTokens(size_t samples) {
  return static_cast<int>(kTokensPerSecond * static_cast<double>(samples) / sound::kDecoderRate) + kTokensPerSecond;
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
// `spoken`: words as spoken (spokenForm).
bool sameWords(const Words& spoken, size_t a, size_t b, size_t count) {
  size_t different = 0;
  for (size_t i = 0; i < count; ++i) {
    if (spoken[a + i] != spoken[b + i] && ++different > count / kLooseRun) return false;
  }
  return true;
}

Words spokenForms(const Words& words) {
  Words spoken;
  spoken.reserve(words.size());
  for (const std::string& word : words) spoken.push_back(spokenForm(word));
  return spoken;
}

// How often a round of `run` words said at once makes a loop: one word three
// times ("had had" is English), a longer run twice.
constexpr size_t roundsOf(size_t run) { return run == 1 ? 3 : 2; }

// Whether the words of `spoken` from `at` hold a round of `run` words said
// again at once, as often as roundsOf says.
bool roundRepeats(const Words& spoken, size_t at, size_t run) {
  if (at + roundsOf(run) * run > spoken.size()) return false;
  for (size_t round = 1; round < roundsOf(run); ++round) {
    if (!sameWords(spoken, at, at + round * run, run)) return false;
  }
  return true;
}

// How many words of `words` come before the model starts repeating itself.
size_t beforeRepeats(const Words& text) {
  const Words words = spokenForms(text);
  for (size_t at = 0; at < words.size(); ++at) {
    for (size_t run = 1; at + 2 * run <= words.size(); ++run) {
      if (roundRepeats(words, at, run)) return at + run;
    }
    // A round that the token bound cut short: the text ends in the start of
    // the run before it, said again.
    for (size_t run = kShortestCutRound + 1; at + run + kShortestCutRound <= words.size(); ++run) {
      const size_t tail = words.size() - at - run;
      if (tail < run && 2 * tail >= run && sameWords(words, at, at + run, tail)) return at + run;
    }
  }
  return words.size();
}

// Whether the last words of `spoken` complete a loop: beforeRepeats' rules
// on whole rounds, for the rounds that end with the text. Asked after each
// word as the model writes it, it finds a loop as soon as its last round is
// written.
bool endsInLoop(const Words& spoken) {
  for (size_t run = 1; 2 * run <= spoken.size(); ++run) {
    const size_t span = roundsOf(run) * run;
    if (span <= spoken.size() && roundRepeats(spoken, spoken.size() - span, run)) return true;
  }
  return false;
}

// Whether `longer` is `text` and more: it opens with `text`'s words, as
// spoken, but for one word in four. A text the plain pass ended early is
// where the timestamped one begins; a text that differs from the start is
// the window heard another way, and no better for being longer (a Spanish
// "¿Recibió el presupuesto?" dictated with its mark came back as "Asevid,
// supuest?" and, timestamped, as "Acivid, al supo es, sigo en vacación.":
// the mark lost, no word gained).
bool goesOn(const std::string& text, const std::string& longer) {
  const Words shorter = wordsOf(text), words = wordsOf(longer);
  if (words.size() <= shorter.size()) return false;
  size_t different = 0;
  for (size_t i = 0; i < shorter.size(); ++i) different += spokenForm(shorter[i]) != spokenForm(words[i]);
  return 4 * different <= shorter.size();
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

whisper_full_params paramsFor(whisper_context* model, size_t samples, const DecodeSettings& settings, Pass pass,
                              Attempt attempt) {
  whisper_full_params params =
      whisper_full_default_params(pass == Pass::kPartial ? WHISPER_SAMPLING_GREEDY : WHISPER_SAMPLING_BEAM_SEARCH);
  if (pass != Pass::kPartial) params.beam_search.beam_size = kBeams;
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
  params.logits_filter_callback = endAtLoop;
  // A file's window is encoded over Whisper's whole 30 s, as whisper-cli
  // encodes it: a shortened encoder loses the prompt's names (vocabulary
  // recall 77 % against 96 % on short sentences). Live text is encoded over
  // its own length: a whole window costs the multilingual model some two
  // seconds on two cores, in which the next sentence's words wait, and on
  // German and French dictations the sized encoder got as many words right
  // (24 wrong of 231, against 23). Fed one, that model now and then loops on
  // a sentence until its token bound ("Wir haben heute ... gehabt. Wir haben
  // heute ..."): the loop guard then decodes the whole window, and so do
  // the later attempts.
  const bool whole = pass == Pass::kFile || attempt == Attempt::kWhole ||
                     (pass == Pass::kFinal && attempt != Attempt::kPlain && whisper_is_multilingual(model));
  if (!whole) params.audio_ctx = audioContext(samples, whisper_n_audio_ctx(model));
  params.max_tokens = mostTokens(samples);
  if (pass == Pass::kPartial) params.temperature_inc = 0.0f;
  if (attempt == Attempt::kWarmer) params.temperature = kWarmerTemperature;
  return params;
}

// `samples`, or a copy padded with silence to kShortestSamples.
const std::vector<float>& atLeastShortest(const std::vector<float>& samples, std::vector<float>& padded) {
  if (samples.size() >= kShortestSamples) return samples;
  padded = samples;
  padded.resize(kShortestSamples, 0.0f);
  return padded;
}

// What whisper.cpp looks at between its steps: once the encoder's
// operations are each done (scripts/whisper-patches/encoder-abort.patch)
// and between tokens.
struct Between {
  const std::atomic<bool>* cancel;  // may be null
  const std::function<void()>& wait;
};
void cancelWith(whisper_full_params& params, const Between& between) {
  if (between.cancel == nullptr && !between.wait) return;
  params.abort_callback = [](void* data) {
    const auto& steps = *static_cast<const Between*>(data);
    if (steps.wait) steps.wait();
    return steps.cancel != nullptr && steps.cancel->load();
  };
  params.abort_callback_user_data = const_cast<Between*>(&between);
}

// The text of the state's last decoding of `samples` samples of audio.
std::string decodedText(whisper_state* state, size_t samples, Attempt attempt) {
  // A segment that Whisper places after the end of the audio is one it
  // made up in the silence the encoder reads past it, most often the
  // window's last sentence said again.
  const auto audioEnd = static_cast<int64_t>(samples / kSamplesPerTimestamp);
  std::string text;
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    if (attempt == Attempt::kTimestamps && whisper_full_get_segment_t0_from_state(state, i) >= audioEnd) break;
    const char* piece = whisper_full_get_segment_text_from_state(state, i);
    if (piece != nullptr) text += piece;
  }
  // Whisper writes a character its vocabulary lacks as byte tokens, so a
  // decoding that the token bound or the model itself ends between them
  // leaves a character cut in two: a text that is not UTF-8, and a host
  // event that would be dropped whole.
  return trimmed(withValidUTF8(text, ""));
}

// `words`, the text of the state's last decoding as kept, each with the
// lowest probability of its tokens: a token that opens with a space opens
// a word. When the tokens do not make up the same words (a mark stood
// alone), the decoder counts as unsure of every word.
Heard withSureness(whisper_context* model, whisper_state* state, const Words& words) {
  Heard tokenWords;
  const whisper_token end = whisper_token_eot(model);
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    const int tokens = whisper_full_n_tokens_from_state(state, i);
    for (int j = 0; j < tokens; ++j) {
      const whisper_token_data data = whisper_full_get_token_data_from_state(state, i, j);
      if (data.id >= end) continue;  // timestamps and control tokens
      const std::string piece = whisper_token_to_str(model, data.id);
      if (tokenWords.empty() || (!piece.empty() && piece.front() == ' ')) tokenWords.push_back({"", 1.0f});
      tokenWords.back().text += piece;
      tokenWords.back().sureness = std::min(tokenWords.back().sureness, data.p);
    }
  }
  // The marks before the first word were trimmed from the text.
  const auto firstWord = std::find_if(tokenWords.begin(), tokenWords.end(),
                                      [](const HeardWord& w) { return !spokenForm(trimmed(w.text)).empty(); });
  tokenWords.erase(tokenWords.begin(), firstWord);
  const bool same = tokenWords.size() >= words.size() &&
                    std::equal(words.begin(), words.end(), tokenWords.begin(), [](const auto& word, const auto& token) {
                      return spokenForm(word) == spokenForm(trimmed(token.text));
                    });
  Heard heard;
  for (size_t i = 0; i < words.size(); ++i) heard.push_back({words[i], same ? tokenWords[i].sureness : 0.0f});
  return heard;
}

}  // namespace

void endAtLoop(whisper_context* model, whisper_state*, const whisper_token_data* tokens, int count, float* logits,
               void* /*unused*/) {
  const whisper_token end = whisper_token_eot(model);
  std::string text;
  size_t lastWordAt = std::string::npos;  // where the newest token opened a word
  for (int i = 0; i < count; ++i) {
    if (tokens[i].id >= end) continue;  // timestamps and control tokens
    const char* piece = whisper_token_to_str(model, tokens[i].id);
    if (piece == nullptr) continue;
    lastWordAt = piece[0] == ' ' ? text.size() : std::string::npos;
    text += piece;
  }
  // The words before the newest are whole once it opens a word: each is
  // asked about once, as it is finished.
  const bool looped = stutterAt(text) != std::string::npos ||
                      (lastWordAt != std::string::npos && endsInLoop(spokenForms(wordsOf(text.substr(0, lastWordAt)))));
  if (!looped) return;
  const int vocabulary = whisper_n_vocab(model);
  for (whisper_token token = 0; token < vocabulary; ++token) {
    if (token != end) logits[token] = -INFINITY;
  }
}

Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings, Pass pass, const std::atomic<bool>* cancel,
                           const Words& heard) {
  std::vector<float> padded;
  const std::vector<float>& audio = atLeastShortest(samples, padded);
  const Between between{cancel, settings.between};
  const auto once = [&](Attempt attempt) -> Result<std::string> {
    whisper_full_params params = paramsFor(model, audio.size(), settings, pass, attempt);
    cancelWith(params, between);
    if (whisper_full_with_state(model, state, params, audio.data(), static_cast<int>(audio.size())) != 0)
      return Error{kDecoderFailure};
    return decodedText(state, samples.size(), attempt);
  };
  // A partial is shown for a moment and decoded again soon: one pass.
  if (pass == Pass::kPartial) {
    Result<std::string> text = once(Attempt::kPlain);
    if (!text.ok()) return text;
    return withoutRepeats(*text);
  }
  if (pass == Pass::kFile) return fileText(once, static_cast<double>(samples.size()) / sound::kDecoderRate);
  return finalText(once, heard);
}

Result<> Decoder::readyState(bool fresh) {
  // The old state goes first: made beside it, the new one's scratch would
  // lift the process's peak by a whole state (some 100 MiB).
  if (fresh) state.reset();
  if (state) return {};
  Result<State> made = newState(model);
  if (!made.ok()) return Error{kDecoderFailure};
  state = std::move(*made);
  return {};
}

Result<Heard> Decoder::hear(const std::vector<float>& samples, const std::atomic<bool>* cancel) {
  if (Result<> ready = readyState(false); !ready.ok()) return ready.error();
  std::vector<float> padded;
  const std::vector<float>& audio = atLeastShortest(samples, padded);
  whisper_full_params params = paramsFor(model.get(), audio.size(), settings, Pass::kPartial, Attempt::kPlain);
  const Between between{cancel, settings.between};
  cancelWith(params, between);
  if (whisper_full_with_state(model.get(), state.get(), params, audio.data(), static_cast<int>(audio.size())) != 0)
    return Error{kDecoderFailure};
  const Words words = wordsOf(withoutRepeats(decodedText(state.get(), samples.size(), Attempt::kPlain)));
  return withSureness(model.get(), state.get(), words);
}

Result<std::string> Decoder::run(const std::vector<float>& samples, Pass pass, const std::atomic<bool>* cancel,
                                 const Words& heard) {
  if (Result<> ready = readyState(pass != Pass::kPartial); !ready.ok()) return ready.error();
  return decode(model.get(), state.get(), samples, settings, pass, cancel, heard);
}

bool loops(const std::string& text) {
  const Words words = wordsOf(text);
  return beforeRepeats(words) != words.size() || stutterAt(text) != std::string::npos;
}

Result<std::string> firstWithoutLoop(const std::function<Result<std::string>(Attempt)>& attempt,
                                     std::span<const Attempt> order) {
  std::optional<std::string> first;
  for (Attempt tried : order) {
    Result<std::string> text = attempt(tried);
    if (!text.ok() || !loops(*text)) return text;
    if (!first) first = std::move(*text);
  }
  return withoutRepeats(first.value_or(""));
}

Result<std::string> fileText(const std::function<Result<std::string>(Attempt)>& attempt, double seconds) {
  // Once the loop guard has reached the timestamped attempt, its text is
  // either the one kept or one that loops: decoding it again changes nothing.
  bool stampedTried = false;
  Result<std::string> text = firstWithoutLoop(
      [&](Attempt tried) {
        stampedTried = stampedTried || tried == Attempt::kTimestamps;
        return attempt(tried);
      },
      kFileAttempts);
  if (stampedTried || !text.ok() || text->empty() || seconds < kSparseShortestSeconds) return text;
  const size_t words = wordsOf(*text).size();
  if (static_cast<double>(words) >= kSparseWordsPerSecond * seconds) return text;
  Result<std::string> stamped = attempt(Attempt::kTimestamps);
  if (!stamped.ok()) return stamped;
  return goesOn(*text, *stamped) && !loops(*stamped) ? stamped : text;
}

Result<std::string> finalText(const std::function<Result<std::string>(Attempt)>& attempt, const Words& heard) {
  return firstWithoutLoop([&](Attempt tried) -> Result<std::string> {
    Result<std::string> text = attempt(tried);
    if (tried != Attempt::kPlain || !text.ok() || heard.empty() || !loops(*text)) return text;
    std::string round = withoutRepeats(*text);
    const Words words = wordsOf(round);
    const auto asSpoken = [](const std::string& a, const std::string& b) {
      return spokenForm(a) == spokenForm(b);
    };
    const bool agreed = std::equal(words.begin(), words.end(), heard.begin(), heard.end(), asSpoken);
    return agreed ? Result<std::string>(std::move(round)) : text;
  });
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

namespace platform::whisper {
namespace {

// The state a worker is made with has decoded nothing, so it is as fresh
// as a new one: the first window decodes on it, and each later window on a
// fresh state as every file window does (Decoder). A state costs tens of
// milliseconds to make, on a file of one short window a tenth of its wall.
class WhisperWindows final : public WindowDecoder {
 public:
  explicit WhisperWindows(Decoder decoder) : decoder_(std::move(decoder)), unused_(decoder_.state != nullptr) {}
  Result<std::string> fileWindow(const std::vector<float>& samples, int threads) override {
    decoder_.settings.threads = threads;
    if (std::exchange(unused_, false))
      return decode(decoder_.model.get(), decoder_.state.get(), samples, decoder_.settings, Pass::kFile);
    return decoder_.run(samples, Pass::kFile);
  }

 private:
  Decoder decoder_;
  bool unused_;  // the state has not decoded yet
};

}  // namespace

std::unique_ptr<WindowDecoder> fileDecoder(Decoder decoder) {
  return std::make_unique<WhisperWindows>(std::move(decoder));
}

}  // namespace platform::whisper
