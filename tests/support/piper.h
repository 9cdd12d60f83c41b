// Piper's neural voices, closer to a person than flite's diphones: the
// publisher's English voices, which scripts/test-voices.sh installs in the
// build folder with Piper itself, speaking through scripts/piper-speak.py.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

// Two American speakers, a woman and a man, and a British woman, all at
// 22.05 kHz; the high voice is a larger network, four times slower to
// speak with than the medium ones.
inline constexpr const char* kPiperVoices[] = {"en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high"};

// As fliteVoiceInTurn, for a set said once by Piper's voices.
inline const char* piperVoiceInTurn(size_t i) { return kPiperVoices[i % std::size(kPiperVoices)]; }

bool isPiperVoice(const std::string& voice);

// Empty when Piper and its voices are where scripts/test-voices.sh puts
// them; otherwise the line that says what is missing and what installs it.
std::string piperMissing();

// The command line of scripts/piper-speak.py with `voice`, its arguments to
// follow: OUT.wav TEXT, or --list LIST.
std::vector<std::string> piperSpeakCommand(const std::string& voice);

// A WAV of each of `texts` spoken by Piper's `voice`, at the voice's own
// rate, peaking at full scale, in the order of `texts`. Piper speaks a text
// the same on every run, so what it spoke is kept in the build folder,
// under the digest of the script and pins that decide its samples, and
// every test program of every run takes it from there: the texts not yet
// spoken are spoken in one run of the script, one program at a time.
// Throws with piperMissing()'s line, or the script's, when none came.
std::vector<std::string> piperSpeech(const std::string& voice, const std::vector<std::string>& texts);

}  // namespace testing_support
