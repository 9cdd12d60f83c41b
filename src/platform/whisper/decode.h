// One window of audio through Whisper: the encoder, then decoding (greedy
// or with beams, by the pass) with the language fixed and the contextual
// strings as the prompt.
//
// Live text's encoder is sized to the segment (whisper.cpp's audio_ctx)
// rather than padded to Whisper's 30 s: it re-decodes a segment of a few
// seconds many times over, and a padded window would cost 30 s of encoding
// each time. A little context past the audio is kept, because an encoder
// cut exactly at the last frame repeats or drops the last word. A file's
// windows get the whole 30 s, as whisper-cli gives them (decode.cpp).
//
// What Whisper says of silence or noise it was made to transcribe does not
// come back: a window the decoder itself takes for no speech (its no-speech
// probability above 0.6 with a mean log probability under -1, the model's
// own rule) gives no text. Non-speech tokens ("[Music]", "(laughs)") are
// never written.
//
// Text that stays is decoded again when it loops (firstWithoutLoop), so
// the words a loop took the place of come back. The text is also bounded by
// the audio: no one says more than eight tokens a second. A prompt of names makes the model loop on a short window now and
// then ("Mr. John Dash Dash Dash ..."), and without a bound each loop runs to
// the 224 tokens of Whisper's context.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/whisper/model.h"
#include "platform/whisper/words.h"

struct whisper_context;
struct whisper_state;
struct whisper_token_data;

namespace platform::whisper {

struct DecodeSettings {
  std::string language;  // ISO 639-1, never detected
  std::string prompt;    // the contextual strings, as the model reads them
  // A file's window takes the cores that the file's other windows and the
  // machine's other processes leave it (file-recognition.h); live text's one
  // decoder takes the cores the machine leaves it (spare-cores.h).
  int threads = 1;
  // Called on the decoding's thread between its steps (the encoder's
  // operations, the tokens): a decoding that gives way to others waits in
  // it (live-revision.h). Empty: none.
  std::function<void()> between = {};
};

// How much a decoding may spend on getting a window right.
enum class Pass {
  kFile,     // a file's text, with time to spare: beam search over five
             // beams, as whisper-cli decodes; greedy decoding mishears a
             // word in every few sentences that the beams get right
             // ("old-sposed" for "ill-disposed")
  kFinal,    // live text that stays, decoded in the speaker's pause: the
             // same beams on an encoder sized to the segment; greedy
             // decoding got twice the words wrong that --file did on the
             // same dictations (24 of 231 in German and French, against 13)
  kPartial,  // text shown for a moment: one greedy pass
};

// What the model wrote for a window, as it writes it (leading space
// trimmed), or empty. An error when whisper.cpp failed, or gave up because
// `cancel` (may be null) was set meanwhile.
// Runs on the calling thread, which alone uses `state` meanwhile.
// `heard`: for Pass::kFinal, the words of the segment's last partial pass
// (finalText); empty when there was none.
Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings, Pass pass,
                           const std::atomic<bool>* cancel = nullptr, const Words& heard = {});

// A word of a partial pass, and how sure the decoder was of it: the lowest
// probability of its tokens.
struct HeardWord {
  std::string text;
  float sureness = 0;
};
using Heard = std::vector<HeardWord>;

// whisper.cpp's logits filter (whisper_logits_filter_callback) for every
// decoding: once the words the decoder has written loop in full (a run said
// twice back to back, one word three times: loops()'s rules on whole
// rounds) or stutter, the end of text is the only token it may write next.
// A loop otherwise runs to the token bound, and a long run of a few tokens
// fails whisper.cpp's entropy check, which decodes the window again at five
// temperatures: a live segment's last pass that read the pause as its
// sentence said again took 4 s on tiny.en on a busy machine, and the host's
// stop came before its words were written. The text keeps its first two
// rounds, so the loop guard sees the loop and decides as before. Each word
// is judged once, when the token after it opens the next. Called from
// whisper.cpp's threads at once, one decoder (beam) each: it keeps nothing.
void endAtLoop(whisper_context* model, whisper_state* state, const whisper_token_data* tokens, int count,
               float* logits, void* unused);

// One decoder: the shared model, a state of its own and how to decode.
// Used by one thread at a time.
//
// Text that stays is decoded on a fresh state. whisper.cpp's state carries
// more than caches from one decoding to the next: the random generator that
// its temperature fallback samples with, and where beam search places each
// beam's cached keys, which changes the order of the sums and, now and then,
// which beam wins. A window's text would otherwise depend on which windows
// its worker decoded before, so on the number of workers and their timing.
// A state costs some 10 to 50 ms to make, against seconds for the window.
struct Decoder {
  Model model;
  State state;
  DecodeSettings settings;

  Result<std::string> run(const std::vector<float>& samples, Pass pass,
                          const std::atomic<bool>* cancel = nullptr, const Words& heard = {});
  // A partial pass (Pass::kPartial), word by word.
  Result<Heard> hear(const std::vector<float>& samples, const std::atomic<bool>* cancel = nullptr);
  // A state to decode on, `fresh` or the one there is; a state that could
  // not be made is tried again by the next pass.
  Result<> readyState(bool fresh);
};

// Whether the model looped in `text`: a run of two or more words said again
// at once, however long ("Kind regards, and... I will be in the office all
// week ... Kind regards, and... I will be ..."), or one word three times in
// a row. A person says "very very" and "had had", not three of them, and
// repeats no phrase back to back in dictation; the model does, when it
// loses its place in the audio.
bool loops(const std::string& text);

// `text` up to where the model starts looping: the first round of the loop
// stays, what follows goes.
std::string withoutRepeats(const std::string& text);

// How text that stays is decoded, in order, while the last try looped:
// first as asked; then over Whisper's whole 30 s window, where live text
// was encoded over its own length (a file's window always is whole); then
// with Whisper's timestamps, which anchor each sentence to its place in the
// audio (whisper-cli's way; a sentence placed past the audio's end is
// dropped); then at a higher temperature, as Whisper's own fallback does.
// Timestamps come late: greedy decoding with them mishears more
// ("old-s-posed" for "ill disposed").
enum class Attempt { kPlain, kWhole, kTimestamps, kWarmer };
inline constexpr Attempt kAttempts[] = {Attempt::kPlain, Attempt::kWhole, Attempt::kTimestamps, Attempt::kWarmer};
inline constexpr Attempt kFileAttempts[] = {Attempt::kPlain, Attempt::kTimestamps, Attempt::kWarmer};

// The first of `order` whose text does not loop, as `attempt` decodes
// it; when every one loops, the first one's text up to its loop. An
// attempt's error ends the search.
Result<std::string> firstWithoutLoop(const std::function<Result<std::string>(Attempt)>& attempt,
                                     std::span<const Attempt> order = kAttempts);

// A file's window of `seconds` of audio, as `attempt` decodes it: the first
// of kFileAttempts without a loop. Now and then the plain pass ends its
// text sentences early and says nothing of the rest (7 words for 11 s of
// Spanish dictation, where whisper-cli, decoding with timestamps, kept
// them all); Whisper's windows of dictation hold 1.8 words a second or
// more. So a text under one word a second, on three seconds or more, is
// decoded again with timestamps, and that text is kept when it goes on
// from the first (the same words first, but for one in four, then more)
// and does not loop. An empty text stays empty: the model took the window
// for no speech.
Result<std::string> fileText(const std::function<Result<std::string>(Attempt)>& attempt, double seconds);

// A live segment's text that stays, as `attempt` decodes it; `heard`: the
// words of the segment's last partial pass. Encoded over its own length, a
// segment that ends in the speaker's pause is often read twice: the model
// writes the sentence, then reads the pause as the sentence said again
// ("We still need two more drivers for the night shift. We still need
// ..."), in five of the eight sentences of a minute-long English
// dictation. The loop guard's next attempt encodes Whisper's whole 30 s
// window, which took 2.7 s on tiny.en and 5 s on base on two cores, while
// the next sentence's words waited to be shown. So when the loop's first
// round is, word for word as spoken, what the last partial pass heard, two
// decodings agree on the segment and the loop took no word's place: that
// round is the text. Otherwise the loop guard goes on (firstWithoutLoop).
Result<std::string> finalText(const std::function<Result<std::string>(Attempt)>& attempt, const Words& heard);

}  // namespace platform::whisper
