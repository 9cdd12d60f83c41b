// The production binary in file mode on real recordings: event lines, exit
// status, silence on standard error and recognition accuracy.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/piper.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

using nlohmann::json;
using testing_support::isJsonObjectLine;
using testing_support::librivox;
using testing_support::RunResult;
using testing_support::TempDir;

RunResult dictate(const std::string& path, const std::string& cwd = "") {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "--file", path};
  options.cwd = cwd;
  return testing_support::run(options, "", 120);
}

// A clean transcription run: exit 0, nothing on standard error, JSON lines
// only, partial events and then exactly one final event, the last line.
// Returns the final text.
std::string expectTranscription(const RunResult& run, const std::string& what) {
  EXPECT_FALSE(run.timedOut) << what;
  EXPECT_EQ(run.status, 0) << what;
  EXPECT_EQ(run.stderrText, "") << what;
  if (run.lines.empty()) {
    ADD_FAILURE() << what << ": no output";
    return "";
  }
  for (size_t i = 0; i < run.lines.size(); ++i) {
    EXPECT_TRUE(isJsonObjectLine(run.lines[i])) << what << ": " << run.lines[i];
    if (!isJsonObjectLine(run.lines[i])) return "";
    const json event = json::parse(run.lines[i]);
    const bool last = i + 1 == run.lines.size();
    EXPECT_EQ(event.value("t", ""), last ? "final" : "partial") << what << ": " << run.lines[i];
  }
  EXPECT_GE(run.lines.size(), 2u) << what << ": no partial event";
  return json::parse(run.lines.back()).value("text", "");
}

// The model gets some 3 to 6 % of the librivox words wrong; a window lost,
// doubled or decoded from the wrong audio costs a whole sentence of the
// set's 76 words.
constexpr double kReadSpeechErrorBound = 0.15;

TEST(FileMode, ReadSpeechIsTranscribedWithinTheErrorBound) {
  wer::Tally tally;
  const auto transcripts = wer::librivoxTranscripts();
  ASSERT_EQ(transcripts.size(), 5u);
  for (const auto& [name, reference] : transcripts) {
    const std::string text = expectTranscription(dictate(librivox(name)), name);
    tally.add(reference, text);
    EXPECT_EQ(wer::repeatedRun(text, reference, 4), "") << name << ": said twice in " << text;
    // Each recording is a whole sentence, or the last words of one.
    EXPECT_TRUE(!text.empty() && std::string(".?!").find(text.back()) != std::string::npos)
        << name << ": ends as no sentence does: " << text;
    std::cout << name << ": " << text << "\n";
  }
  std::cout << "word error rate over " << tally.words << " words: " << tally.rate() << "\n";
  EXPECT_LE(tally.rate(), kReadSpeechErrorBound);
}

// A file of one short sentence, as a host records a quick note: two or
// three seconds of speech and no silence after it. Whisper, given a window
// that ends sooner than it expects, goes on to say the sentence again; what
// it wrote is the sentence once. Each sentence in flite's slt and in one of
// Piper's voices in turn.
TEST(FileMode, AShortSentenceIsWrittenOnce) {
  TempDir dir;
  const char* const sentences[] = {
      "Mr. Smith will meet us in London on Friday.",
      "We flew to Paris in April.",
      "The German students arrived on Thursday.",
      "Where is the station?",
  };
  for (size_t i = 0; i < std::size(sentences); ++i) {
    const std::string sentence = sentences[i];
    for (const std::string voice : {"slt", testing_support::piperVoiceInTurn(i)}) {
      ASSERT_TRUE(testing_support::synthesize(voice, sentence, dir / "raw.wav", dir / "note.wav")) << voice;
      const std::string text = expectTranscription(dictate(dir / "note.wav"), voice + ": " + sentence);
      EXPECT_EQ(wer::repeatedRun(text, sentence, 3), "") << voice << " said twice: " << text;
      EXPECT_LE(wer::words(text).size(), wer::words(sentence).size() + 2) << voice << ": " << text;
      EXPECT_LE(wer::rate(wer::words(sentence), text), 0.5) << voice << ": " << text;
      EXPECT_EQ(text.back(), sentence.back()) << voice << ": " << text;
    }
  }
}

TEST(FileMode, OtherFormatsRatesAndChannelsGiveASensibleTranscript) {
  TempDir dir;
  const std::string reference = wer::librivoxTranscripts().at(testing_support::kLongestClip);
  for (const auto& c : testing_support::kConversions) {
    ASSERT_TRUE(testing_support::convert(librivox(testing_support::kLongestClip), c.soxOptions, dir / c.file))
        << c.file;
    // A relative path, resolved against the tool's working directory.
    const std::string text = expectTranscription(dictate(c.file, dir.path()), c.file);
    wer::Tally tally;
    tally.add(reference, text);
    EXPECT_LE(tally.rate(), c.bound) << c.file << ": " << text;
  }
}

TEST(FileMode, UnreadableFilesEndWithOneErrorEventAndStatusThree) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "Meeting notes: nothing here is audio.\n";
  std::ofstream(dir / "empty.wav");
  // The last name is not UTF-8: its error line must still come.
  for (const std::string file : {"missing.wav", "notes.txt", "empty.wav", "\xffnotes\xc3.wav"}) {
    const RunResult run = dictate(dir / file);
    EXPECT_FALSE(run.timedOut) << file;
    EXPECT_EQ(run.status, 3) << file;
    EXPECT_EQ(run.stderrText, "") << file;
    ASSERT_EQ(run.lines.size(), 1u) << file;
    ASSERT_TRUE(isJsonObjectLine(run.lines[0])) << run.lines[0];
    const json event = json::parse(run.lines[0]);
    EXPECT_EQ(event.size(), 2u) << run.lines[0];
    EXPECT_EQ(event.value("t", ""), "error") << run.lines[0];
    const std::string message = event.value("message", "");
    EXPECT_EQ(message.rfind("Dictation stopped: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Dictation stopped: ").size()) << message;
    std::cout << file << ": " << message << "\n";
  }
}

}  // namespace
