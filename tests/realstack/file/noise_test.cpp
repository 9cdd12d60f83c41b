// The production binary in file mode on sound that holds no speech: steady
// noise, hum, clicks, silence and sound that comes and goes like speech
// give an empty final and no partial, while speech under a quiet hiss keeps
// its words. The same table goes through the virtual microphone in
// tests/realstack/live/noise_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/noises.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

using nlohmann::json;
using testing_support::TempDir;

// Ten seconds of each: windows of their own and pauses to cut at.
constexpr double kNoiseSeconds = 10;

testing_support::RunResult dictate(const std::string& path) {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "--file", path};
  return testing_support::run(options, "", 120);
}

// A clean run that heard nothing: status 0, nothing on standard error, no
// partial, and one final event with empty text.
void expectNothingHeard(const testing_support::RunResult& run, const std::string& what) {
  EXPECT_EQ(run.status, 0) << what;
  EXPECT_EQ(run.stderrText, "") << what;
  ASSERT_FALSE(run.lines.empty()) << what << ": no output";
  for (const std::string& line : run.lines)
    EXPECT_EQ(line, run.lines.back()) << what << ": a partial";
  const json final = json::parse(run.lines.back(), nullptr, false);
  ASSERT_TRUE(final.is_object()) << what << ": " << run.lines.back();
  EXPECT_EQ(final.value("t", ""), "final") << what;
  EXPECT_EQ(final.value("text", "(none)"), "") << what;
}

TEST(Noise, NoWordsFromNoiseHumClicksOrSilence) {
  TempDir dir;
  for (const testing_support::Noise& noise : testing_support::noises()) {
    const std::string path = dir / (std::string(noise.name) + ".wav");
    ASSERT_TRUE(testing_support::makeNoise(noise, path, dir / "piece.wav", kNoiseSeconds)) << noise.name;
    expectNothingHeard(dictate(path), noise.name);
  }
}

// Speech over a quiet hiss loses nothing to the noise's rejection: the
// same bound as the clean clip gets, from the clean clip measured here.
TEST(Noise, SpeechOverAQuietHissKeepsItsWords) {
  TempDir dir;
  const std::string clip = testing_support::librivox(testing_support::kLongestClip);
  const auto reference = wer::words(wer::librivoxTranscripts().at(testing_support::kLongestClip));
  const auto finalText = [](const testing_support::RunResult& run) {
    const json final = json::parse(run.lines.empty() ? "" : run.lines.back(), nullptr, false);
    return final.is_object() ? final.value("text", "") : "";
  };
  const double clean = wer::rate(reference, finalText(dictate(clip)));

  const std::string hiss = dir / "hiss.wav", overHiss = dir / "over-hiss.wav";
  ASSERT_TRUE(testing_support::makeNoise({"hiss", {"whitenoise", "vol", "0.003"}}, hiss, "", 7));
  ASSERT_TRUE(testing_support::sox({"-m", clip, hiss, overHiss}));
  const std::string text = finalText(dictate(overHiss));
  // A word or two more wrong than on the clean clip is chance; speech that
  // the voice-activity gate takes for noise loses most of its 19.
  EXPECT_LE(wer::rate(reference, text), clean + 2.0 / static_cast<double>(reference.size()))
      << text;
}

}  // namespace
