// Minute-long dictations in file mode: eight sentences with a pause after
// each, cut into windows at the pauses. Whisper, given such windows, used to
// say a sentence or two again (a window heard the keys of the one before),
// and the text changed with the number of cores and their timing.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/dictations.h"
#include "support/piper.h"
#include "support/temp_dir.h"
#include "support/wer.h"

namespace {

using testing_support::TempDir;

// The model gets some 2 to 5 % of these words wrong, by voice; a sentence
// lost or written twice costs some 10 of a dictation's 85 to 100 words.
constexpr double kDictationErrorBound = 0.08;
// Piper's three voices, closer to a person's, lose 11 of their 819 words
// ("Here's" for "here is", "misses" for "Mrs.", "Mart" for "Mark"): room
// for nine more, where one sentence lost costs some ten.
constexpr double kPiperDictationErrorBound = 0.025;

// The final text of `--file path`, run after `prefix` (taskset), or a
// failure naming what went wrong.
std::string finalText(const std::string& path, const std::vector<std::string>& prefix = {}) {
  testing_support::ChildOptions options;
  options.argv = prefix;
  options.argv.insert(options.argv.end(), {ZENTROVA_DICTATE, "--file", path});
  const testing_support::RunResult run = testing_support::run(options, "", 300);
  EXPECT_EQ(run.status, 0) << path;
  EXPECT_EQ(run.stderrText, "") << path;
  if (run.lines.empty()) return "";
  const auto event = nlohmann::json::parse(run.lines.back(), nullptr, false);
  EXPECT_TRUE(event.is_object() && event.value("t", "") == "final") << run.lines.back();
  return event.is_object() ? event.value("text", "") : "";
}

// Every dictation spoken by each of `voices`: every sentence written once,
// and the word error rate over all of them within `bound`.
template <size_t N>
void expectEverySentenceWrittenOnce(const char* const (&voices)[N], double bound) {
  TempDir dir;
  wer::Tally tally;
  const auto all = testing_support::dictations();
  ASSERT_GE(all.size(), 3u);
  for (size_t d = 0; d < all.size(); ++d) {
    const std::string reference = testing_support::joinedText(all[d]);
    for (const std::string voice : voices) {
      const std::string wav = dir / ("dictation-" + std::to_string(d) + "-" + voice + ".wav");
      ASSERT_TRUE(testing_support::speakDictation(voice, all[d], dir.path(), wav)) << wav;
      const std::string text = finalText(wav);
      EXPECT_EQ(wer::repeatedRun(text, reference, 4), "") << voice << " said twice in: " << text;
      tally.add(reference, text);
      std::cout << "dictation " << d << ", " << voice << ": " << text << "\n";
    }
  }
  std::cout << "word error rate over " << tally.words << " words: " << tally.rate() << "\n";
  EXPECT_LE(tally.rate(), bound);
}

TEST(Dictation, EverySentenceIsWrittenOnceByEveryVoice) {
  expectEverySentenceWrittenOnce(testing_support::kFliteVoices, kDictationErrorBound);
}

TEST(Dictation, EverySentenceIsWrittenOnceByEveryPiperVoice) {
  expectEverySentenceWrittenOnce(testing_support::kPiperVoices, kPiperDictationErrorBound);
}

// Five runs, and one on a single core (one decoder worker instead of two),
// give one text: no window's text rests on which worker decoded it or
// what that worker decoded before.
TEST(Dictation, TheSameFileGivesTheSameTextOnEveryRunAndCoreCount) {
  TempDir dir;
  const auto sentences = testing_support::dictations().front();
  const std::string wav = dir / "update.wav";
  ASSERT_TRUE(testing_support::speakDictation("awb", sentences, dir.path(), wav));
  const std::string first = finalText(wav);
  EXPECT_EQ(wer::repeatedRun(first, testing_support::joinedText(sentences), 4), "") << first;
  for (int run = 1; run < 5; ++run) EXPECT_EQ(finalText(wav), first) << "run " << run + 1;
  EXPECT_EQ(finalText(wav, {"/usr/bin/taskset", "-c", "0"}), first) << "on one core";
}

}  // namespace
