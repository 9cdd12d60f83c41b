// Sound that holds no speech, as sox makes it (repeatable: the same noise
// every run), for the tests that hold the recognizer to writing nothing of
// it: in file mode and through the virtual microphone alike.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Noise {
  const char* name;
  std::vector<std::string> synth;  // sox's synth arguments after the length
  // Steady when 0; else `sound` seconds of it begin every `period` seconds,
  // silence between.
  double sound = 0;
  double period = 0;
};

// Steady noise loud and quiet (the old decoder heard words in both), the
// hum of a badly earthed microphone, digital silence, and sound that comes
// and goes as speech does: clicks, notification beeps, bursts of noise as
// long as a word, and noise whose loudness swells at a syllable's rate.
// Whisper, made to transcribe any of them, writes "Thank you." or "you".
const std::vector<Noise>& noises();

// `seconds` of `noise` at `path`, 16 kHz mono 16-bit; a piece to repeat
// goes to `scratch` first. False when sox failed.
bool makeNoise(const Noise& noise, const std::string& path, const std::string& scratch, double seconds);

}  // namespace testing_support
