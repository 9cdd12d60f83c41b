// Dictations as people dictate them (a letter, a team update, meeting
// notes: eight sentences each, tests/realstack/dictation/dictations.txt),
// spoken by flite's and Piper's voices with a pause after every sentence.
// The shape of speech on which Whisper loops and says a sentence twice:
// minute-long audio cut into windows at pauses, sentences that end with the
// window.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

// flite's English voices, each a different speaker to the model.
inline constexpr const char* kFliteVoices[] = {"slt", "kal16", "rms", "awb"};

// The voice that speaks the `i`th line of a set said once: the voices in
// turn, so that each speaks a quarter of the set and any four lines in a row
// are four speakers. A set said once is what the tests afford; bench/
// speaks each line in every voice.
inline const char* fliteVoiceInTurn(size_t i) { return kFliteVoices[i % std::size(kFliteVoices)]; }

// The pause after each sentence, in turn: a speaker who stops to think
// for half a second to over a second between sentences.
inline constexpr double kDictationPauses[] = {0.5, 0.75, 1.0, 1.25};

// The dictations of the list, each as its sentences in order. Throws when
// the list cannot be read.
std::vector<std::vector<std::string>> dictations();

// The sentences as one text, as a reference for the word error rate.
std::string joinedText(const std::vector<std::string>& sentences);

// `sentences` spoken by flite's `voice`, or one of Piper's
// (support/piper.h), into a 16 kHz mono WAV at `wav`, each followed by its
// pause of kDictationPauses; `scratch` is a folder for the pieces. False
// when flite or sox failed; throws when Piper is not installed or failed.
bool speakDictation(const std::string& voice, const std::vector<std::string>& sentences,
                    const std::string& scratch, const std::string& wav);

}  // namespace testing_support
