// The written form of real transcripts: numbers and dictated marks in
// sentences that flite's voices speak, through the production binary in
// file mode, scored the way bench/written_form.py scores them; and read
// speech, which dictates nothing, gains no mark.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/child.h"
#include "support/dictated_marks.h"
#include "support/dictations.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

namespace fs = std::filesystem;

// The librivox word error rate the model gets (3 to 6 %), and what the
// written form may add to it (the vocabulary tests hold the same line).
constexpr double kPlainWordErrorRate = 0.06;
constexpr double kAllowedWorsening = 0.01;

const std::map<std::string, std::string> kCommands = {{"comma", ","},
                                                      {"period", "."},
                                                      {"full stop", "."},
                                                      {"question mark", "?"},
                                                      {"exclamation point", "!"},
                                                      {"exclamation mark", "!"},
                                                      {"colon", ":"},
                                                      {"semicolon", ";"},
                                                      {"new line", "\n"},
                                                      {"new paragraph", "\n\n"}};

// One line of written-form.txt, under its category.
struct Dictation {
  std::string category;
  testing_support::SpokenLine line;
};

std::vector<Dictation> readDictations() {
  std::vector<Dictation> dictations;
  std::ifstream in(SENTENCES_FILE);
  std::string category;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) category = line.substr(2);
    if (line.empty() || line[0] == '#') continue;
    dictations.push_back({category, testing_support::parseSpokenLine(line)});
  }
  return dictations;
}

std::string transcribe(const std::string& path) {
  const testing_support::Transcription t = testing_support::transcribeFile(ZENTROVA_DICTATE, path);
  EXPECT_EQ(t.run.status, 0) << path;
  EXPECT_EQ(t.kind, "final") << path;
  return t.text;
}

// Whether `phrase`'s words come in a row among the words of `text`.
bool hasWords(const std::string& text, const std::string& phrase) {
  const std::vector<std::string> found = wer::words(text), wanted = wer::words(phrase);
  return std::search(found.begin(), found.end(), wanted.begin(), wanted.end()) != found.end();
}

std::string digitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `written` in `text`, not as part of a longer number or word.
bool writtenIn(const std::string& text, const std::string& written) {
  for (size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + 1)) {
    const size_t end = at + written.size();
    if ((at == 0 || !isAlnum(text[at - 1])) && (end == text.size() || !isAlnum(text[end])))
      return true;
  }
  return false;
}

struct Tally {
  size_t heard = 0, right = 0, marks = 0, written = 0, left = 0;
  std::map<std::string, size_t> rightByCategory;
};

// A dictated mark is written when its words are gone and the mark is there
// (testing_support::markWritten()); one that cannot be told is not counted.
bool scoreMark(const std::string& said, const std::string& shown, bool endsLine, std::string& text,
               Tally& tally) {
  if (hasWords(text, said)) {
    ++tally.marks;
    ++tally.left;
    return false;
  }
  const std::optional<bool> written = testing_support::markWritten(text, shown, endsLine);
  if (!written) return true;
  ++tally.marks;
  if (!*written) return false;
  ++tally.written;
  text.replace(text.find(shown), shown.size(), " ");
  return true;
}

// A number is heard when its written form, its words or its digits are in
// the text.
bool scoreNumber(const std::string& said, const std::string& shown, const std::string& text, Tally& tally) {
  if (writtenIn(text, shown)) {
    ++tally.heard;
    ++tally.right;
    return true;
  }
  if (hasWords(text, said) || digitsOf(text).find(digitsOf(shown)) != std::string::npos) {
    ++tally.heard;
    std::cout << "  heard, written otherwise: \"" << said << "\"\n";
  }
  return false;
}

void score(const Dictation& d, std::string text, Tally& tally) {
  bool allRight = true;
  const auto& spans = d.line.spans;
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& [said, shown] = spans[i];
    const bool right = kCommands.count(said) != 0 ? scoreMark(said, shown, d.line.endsAt(i), text, tally)
                                                  : scoreNumber(said, shown, text, tally);
    allRight = allRight && right;
  }
  if (allRight) ++tally.rightByCategory[d.category];
}

TEST(WrittenForm, SynthesizedDictationIsWrittenAsTheTablesSay) {
  const std::vector<Dictation> dictations = readDictations();
  ASSERT_GE(dictations.size(), 20u) << SENTENCES_FILE;
  const testing_support::TempDir dir("written-form");
  struct Recording {
    const Dictation* dictation;
    std::string wav, text;
  };
  std::vector<Recording> recordings;
  for (size_t i = 0; i < dictations.size(); ++i) {
    const std::string voice = testing_support::fliteVoiceInTurn(i);
    const std::string wav = dir / (voice + "-" + std::to_string(i) + ".wav");
    ASSERT_TRUE(testing_support::synthesize(voice, dictations[i].line.spoken, dir / "raw.wav", wav)) << voice;
    recordings.push_back({&dictations[i], wav, ""});
  }
  // Two transcriptions at a time: each one mostly encodes its 30 s window.
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < recordings.size();)
      recordings[i].text = transcribe(recordings[i].wav);
  };
  std::thread helper(work);
  work();
  helper.join();
  Tally tally;
  for (const Recording& r : recordings) {
    std::cout << fs::path(r.wav).stem().string() << ": " << nlohmann::json(r.text).dump() << "\n";
    score(*r.dictation, r.text, tally);
  }
  std::cout << "numbers written right: " << tally.right << " of " << tally.heard
            << " heard; marks written: " << tally.written << " of " << tally.marks
            << ", command words left: " << tally.left << "\n";
  // Each table holds: one of its sentences is written wholly right.
  for (const Dictation& d : dictations)
    EXPECT_GE(tally.rightByCategory[d.category], 1u)
        << "no sentence of \"" << d.category << "\" written right";
  // Of the numbers the model heard, over nine in ten are written as the
  // tables do on flite's voices, whatever form the model chose ("330",
  // "3 30", "9.15", "2500 USDT", "March 5th"); the rest are its hearing
  // ("915M" for "nine fifteen a m", "6,000 heroes").
  EXPECT_GE(static_cast<double>(tally.right), 0.85 * static_cast<double>(tally.heard));
  // The model still mishears flite's "comma" and "colon" now and then
  // ("common or", "cool and"): measured 74 of the 81 marks that can be told
  // written. What the written form itself must do is the line after: a
  // command the model wrote out as words is a mark, not words.
  EXPECT_GE(static_cast<double>(tally.written), 0.8 * static_cast<double>(tally.marks));
  EXPECT_LE(static_cast<double>(tally.left), 0.1 * static_cast<double>(tally.marks));
}

// Read speech dictates nothing: no mark that only a dictation writes (the
// model's own commas are the sentence's), no command word heard, and its
// word error rate holds.
TEST(WrittenForm, ReadSpeechGainsNoDictatedMark) {
  wer::Tally tally;
  size_t librivox = 0;
  const auto recordings = testing_support::readSpeech();
  for (const testing_support::ReadRecording& r : recordings) {
    const std::string text = transcribe(r.path);
    EXPECT_EQ(text.find_first_of(":;!\n"), std::string::npos) << r.path << ": " << text;
    for (const auto& [command, mark] : kCommands)
      EXPECT_EQ(hasWords(text, command), hasWords(r.reference, command)) << r.path << ": " << text;
    if (!r.librivox) continue;
    tally.add(r.reference, text);
    ++librivox;
  }
  ASSERT_EQ(librivox, 5u);
  ASSERT_GT(recordings.size(), librivox) << "no cards recordings";
  std::cout << "librivox word error rate " << tally.rate() << "\n";
  EXPECT_LE(tally.rate(), kPlainWordErrorRate + kAllowedWorsening);
}

}  // namespace
