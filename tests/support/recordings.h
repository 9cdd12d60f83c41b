// Recordings the tests make from the test data or from flite's voices, with
// sox, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Runs sox with `args`; true when it succeeded.
bool sox(const std::vector<std::string>& args);

// `source` converted to `target` by sox, with `options` (white-space
// separated, as on a command line: "-r 8000", "-C 64") between them.
bool convert(const std::string& source, const std::string& options, const std::string& target);

// Read speech with silence around it, for live dictation: two librivox
// utterances, 0.3 s of lead-in and 0.7 s of tail, so that the recognizer
// sees the speech start and end. Made once per test process in a scratch
// folder of its own; throws when sox fails.
struct PaddedSpeech {
  std::string path;
  std::vector<std::string> words;  // the transcripts', as wer::words() gives them
  double seconds = 0;
};
const PaddedSpeech& paddedSpeech();

// The five librivox utterances in a row, padded the same way: five
// sentences in 26 s, for measures that want many partials.
const PaddedSpeech& longerSpeech();

// Where the first spoken word of paddedSpeech() ends, in seconds from its
// start: the lead-in plus the first word as the engine's own alignment of
// the clip places its end (0.36 s).
inline constexpr double kPaddedSpeechFirstWordEnd = 0.3 + 0.36;

// The longest librivox clip, so that one misheard word does not decide a
// bound on its word error rate; the model itself gets 1 of its 19 words
// wrong in the original (its reference stutters: "a more a amiable").
inline constexpr const char* kLongestClip = "sense_and_sensibility_01_austen_64kb-0920";

// kLongestClip in other containers, codecs, rates and channel counts, and
// the word error rate each may have once the tool has converted it back.
struct Conversion {
  const char* file;
  const char* soxOptions;  // for convert()
  double bound;
};
// Every one of them comes back as the original does; the bounds leave
// room for three more words wrong, while a conversion gone wrong (the wrong
// rate, one channel of two lost, samples read as the wrong type) costs most
// of them.
inline constexpr Conversion kConversions[] = {
    {"clip.flac", "", 0.2},
    {"clip.ogg", "-C 6", 0.2},
    {"clip.mp3", "-C 64", 0.2},
    {"stereo44k.wav", "-r 44100 -c 2", 0.2},
    {"float48k.wav", "-r 48000 -e floating-point -b 32", 0.2},
    // Half of the model's bandwidth is missing: a word or two more may go.
    {"narrow8k.wav", "-r 8000", 0.3},
};

// The five librivox recordings one after another, `times` over, at `path`
// (25 s each time); `reference` receives their transcripts in the same
// order. False when sox failed.
bool joinedReadSpeech(int times, const std::string& path, std::string& reference);

// `text` spoken by flite's `voice` into a 16 kHz mono 16-bit WAV at `wav`,
// followed by `tailSeconds` of silence; `scratch` takes flite's own output.
// One of Piper's voices (support/piper.h) speaks it as well, its peak 3 dB
// below full scale (Piper's is at full scale, and resampling would clip it),
// from what piperSpeech() kept; it throws when Piper is not installed.
bool synthesize(const std::string& voice, const std::string& text, const std::string& scratch,
                const std::string& wav, double tailSeconds = 0);

// `text` spoken by espeak-ng's voice for `language` ("de", "fr"; or an
// MBROLA voice it drives, "mb-de6", its peak 3 dB below full scale) at a
// dictating pace (110 words a minute, a pause between words: at its usual
// pace the robotic voice loses the model every other word), as 16 kHz
// mono WAV at `wav` with 0.3 s of lead-in and 0.5 s of tail; the same
// samples on every run. `scratch` holds the synthesizer's own output.
// False when a program fails.
bool speakInLanguage(const std::string& language, const std::string& text, const std::string& scratch,
                     const std::string& wav);

}  // namespace testing_support
