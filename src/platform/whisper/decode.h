// One window of audio through Whisper: the encoder over just the audio
// there is, then decoding (greedy or with beams, by the pass) with the
// language fixed and the contextual strings as the prompt.
//
// The encoder is sized to the window (whisper.cpp's audio_ctx) rather than
// padded to Whisper's 30 s: live text re-decodes a segment of a few seconds
// many times over, and a padded window would cost 30 s of encoding each
// time. A little context past the audio is kept, because an encoder cut
// exactly at the last frame repeats or drops the last word.
//
// What Whisper says of silence or noise it was made to transcribe does not
// come back: a window the decoder itself takes for no speech (its no-speech
// probability above 0.6 with a mean log probability under -1, the model's
// own rule) gives no text. Non-speech tokens ("[Music]", "(laughs)") are
// never written.
//
// The text is bounded by the audio: no one says more than eight tokens a
// second. A prompt of names makes the model loop on a short window now and
// then ("Mr. John Dash Dash Dash ..."), and without a bound each loop runs to
// the 224 tokens of Whisper's context.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/whisper/model.h"

struct whisper_context;
struct whisper_state;

namespace platform::whisper {

struct DecodeSettings {
  std::string language;  // ISO 639-1, never detected
  std::string prompt;    // the contextual strings, as the model reads them
  // ggml's threads meet at spinning barriers after every step of the
  // network: on a machine whose cores are busy with other work, a thread
  // that waits for one descheduled spins away its time slice, and two
  // threads decode ten times slower than one (measured on two loaded
  // cores). A decoding therefore keeps to one thread, and files use the
  // other cores through windows decoded side by side (file-recognition.h).
  int threads = 1;
};

// How much a decoding may spend on getting a window right.
enum class Pass {
  kFile,     // a file's text, with time to spare: beam search over five
             // beams, as whisper-cli decodes; greedy decoding mishears a
             // word in every few sentences that the beams get right
             // ("old-sposed" for "ill-disposed")
  kFinal,    // live text that stays, while the host waits for it: greedy,
             // with Whisper's fallback to higher temperatures when the
             // pass repeats itself or is unsure
  kPartial,  // text shown for a moment: one greedy pass
};

// What the model wrote for a window, as it writes it (leading space
// trimmed), or empty. An error when whisper.cpp failed, or gave up because
// `cancel` (may be null) was set meanwhile.
// Runs on the calling thread, which alone uses `state` meanwhile.
Result<std::string> decode(whisper_context* model, whisper_state* state, const std::vector<float>& samples,
                           const DecodeSettings& settings, Pass pass,
                           const std::atomic<bool>* cancel = nullptr);

// One decoder: the shared model, a state of its own and how to decode.
// Used by one thread at a time.
struct Decoder {
  Model model;
  State state;
  DecodeSettings settings;

  Result<std::string> run(const std::vector<float>& samples, Pass pass,
                          const std::atomic<bool>* cancel = nullptr) {
    return decode(model.get(), state.get(), samples, settings, pass, cancel);
  }
};

// `text` up to where the model starts repeating itself: a run of two to
// sixteen words said again at once ("Mr. John, Mr. John"), or one word three times
// in a row ("and, and, and"). A person says "very very" and "had had", not
// three of them, and repeats no phrase back to back in dictation; the model
// does, when a window ends sooner than it expects.
std::string withoutRepeats(const std::string& text);

}  // namespace platform::whisper
