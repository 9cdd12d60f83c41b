/*
 * Reads the dictation list into groups of sentences split at blank lines, and turns a group into
 * reference text or one recording joined from per-sentence WAVs.
 */
#include "support/dictations.h"

#include <fstream>
#include <stdexcept>

#include "support/piper.h"
#include "support/recordings.h"

namespace testing_support {

std::vector<std::vector<std::string>> dictations() {
  std::ifstream in(DICTATIONS_LIST);
  if (!in) throw std::runtime_error(std::string("cannot read ") + DICTATIONS_LIST);
  // Starts with one empty dictation so that back() is valid from the first line on.
  std::vector<std::vector<std::string>> all(1);
  for (std::string line; std::getline(in, line);) {
    // A comment line inside a dictation doesn't split it, unlike a blank one.
    if (line.rfind('#', 0) == 0) continue;
    if (!line.empty()) {
      all.back().push_back(line);
    } else if (!all.back().empty()) {
      all.emplace_back();
    }
  }
  // A trailing blank line, or a list without sentences, leaves an empty last entry.
  if (all.back().empty()) all.pop_back();
  return all;
}

std::string joinedText(const std::vector<std::string>& sentences) {
  std::string text;
  for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  return text;
}

bool speakDictation(const std::string& voice, const std::vector<std::string>& sentences,
                    const std::string& scratch, const std::string& wav) {
  // Piper speaks the sentences in one run; synthesize() then finds each kept.
  if (isPiperVoice(voice)) piperSpeech(voice, sentences);
  std::vector<std::string> pieces;
  for (size_t i = 0; i < sentences.size(); ++i) {
    const std::string piece = scratch + "/sentence-" + std::to_string(i) + ".wav";
    // The four pauses repeat: index 5 gives 5 % 4 = 1, so 0.75 s.
    const double pause = kDictationPauses[i % std::size(kDictationPauses)];
    if (!synthesize(voice, sentences[i], scratch + "/flite.wav", piece, pause)) return false;
    pieces.push_back(piece);
  }
  // sox takes its output file last, after the inputs in spoken order.
  pieces.push_back(wav);
  return sox(pieces);
}

}  // namespace testing_support
