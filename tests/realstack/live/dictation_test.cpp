// Minute-long dictations through the virtual microphone, as a person
// dictates a letter: eight sentences with a pause after each. Each pause
// ends a segment, whose last decoding is committed once; a sentence used to
// come back two or three times over, each a little different.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "rig.h"
#include "support/child.h"
#include "support/dictations.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/wer.h"

namespace {

using nlohmann::json;
using testing_support::Child;
using testing_support::Line;

constexpr double kReadySeconds = 20;
constexpr double kDrainSeconds = 6;
// Live text is greedy where a file's has five beams, and cut where the
// speaker breathes rather than where the file's windows fall: kal16's voice
// loses 6 % of its words in a file and 11 % live. A sentence said twice or
// lost costs some 10 % more.
constexpr double kLiveSpread = 0.10;

std::string kindOf(const json& event) { return event.is_object() ? event.value("t", "") : ""; }

struct Dictated {
  std::string lastPartial;
  std::string final;
};

// Plays `wav` at ready, says stop once it has been played and the text
// shows the last four words of `reference`, and returns the last partial and the
// final text.
Dictated dictate(const std::string& wav, double seconds, const std::string& reference) {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "en-US"};
  options.env = live_rig::serverEnvironment();
  Child child(options);
  Dictated out;
  EXPECT_GE(child.waitForLine([](const Line& l) { return l.text == R"({"t":"ready"})"; }, kReadySeconds), 0)
      << "no ready event; stderr: " << child.stderrText();
  live_rig::Playback playback(wav);
  EXPECT_TRUE(playback.finish(seconds + 5));
  // Stop once the text has caught up with the voice (its last words
  // shown), so that what is tested is the text, not a slow machine's drain.
  // Four words: "the month" ends two sentences of one dictation.
  const auto said = wer::words(reference);
  const std::vector<std::string> ending(said.end() - 4, said.end());
  child.waitForLine(
      [&](const Line& l) {
        const json event = json::parse(l.text, nullptr, false);
        if (kindOf(event) != "partial") return false;
        const auto shown = wer::words(event.value("text", ""));
        return shown.size() >= 4 && std::equal(ending.begin(), ending.end(), shown.end() - 4);
      },
      60);
  child.write("stop\n");
  const int last = child.waitForLine(
      [](const Line& l) { return kindOf(json::parse(l.text, nullptr, false)) == "final"; }, kDrainSeconds);
  EXPECT_GE(last, 0) << "no final event";
  for (const Line& line : child.lines()) {
    const json event = json::parse(line.text, nullptr, false);
    if (kindOf(event) == "partial") out.lastPartial = event.value("text", "");
    if (kindOf(event) == "final") out.final = event.value("text", "");
  }
  return out;
}

// The same recording's text in file mode.
std::string fileText(const std::string& wav) {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "--file", wav};
  const testing_support::RunResult run = testing_support::run(options, "", 120);
  if (run.status != 0 || run.lines.empty()) return "";
  const json event = json::parse(run.lines.back(), nullptr, false);
  return event.is_object() ? event.value("text", "") : "";
}

// One dictation per voice, the texts in turn: every sentence once in the
// partials and in the final.
class LiveDictation : public testing::TestWithParam<size_t> {};

TEST_P(LiveDictation, EverySentenceIsWrittenOnce) {
  if (live_rig::serverEnvironment().empty()) GTEST_SKIP() << "the PulseAudio rig is not running";
  const auto all = testing_support::dictations();
  const std::string voice = testing_support::kFliteVoices[GetParam()];
  const auto& sentences = all[GetParam() % all.size()];
  testing_support::TempDir dir;
  // Lead-in, so that the first word is not cut while the recording starts.
  ASSERT_TRUE(testing_support::speakDictation(voice, sentences, dir.path(), dir / "spoken.wav"));
  ASSERT_TRUE(testing_support::sox({dir / "spoken.wav", dir / "dictation.wav", "pad", "0.3", "0"}));
  const std::string reference = testing_support::joinedText(sentences);
  const double seconds = 0.3 + static_cast<double>(wer::words(reference).size()) * 0.6;
  const Dictated run = dictate(dir / "dictation.wav", seconds, reference);
  std::cout << voice << ": " << run.final << "\n";
  EXPECT_EQ(wer::repeatedRun(run.final, reference, 4), "") << "said twice in the final: " << run.final;
  EXPECT_EQ(wer::repeatedRun(run.lastPartial, reference, 4), "") << "said twice in a partial: " << run.lastPartial;
  EXPECT_LE(wer::rate(wer::words(reference), run.final),
            wer::rate(wer::words(reference), fileText(dir / "spoken.wav")) + kLiveSpread)
      << run.final;
}

INSTANTIATE_TEST_SUITE_P(FourVoices, LiveDictation, testing::Range<size_t>(0, std::size(testing_support::kFliteVoices)),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(testing_support::kFliteVoices[info.param]);
                         });

}  // namespace
