// Live dictation of sound that holds no speech, played through the virtual
// microphone: the noise table of the file-mode test (support/noises.h). The
// host sees levels and then one empty final, never a partial: what Whisper
// says of noise ("Thank you.", "you") must not reach it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "rig.h"
#include "support/child.h"
#include "support/noises.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::Child;
using testing_support::Line;
using testing_support::Noise;

constexpr double kReadySeconds = 20;
constexpr double kDrainSeconds = 4.0 + 0.5;  // the drain and a busy machine's delays
// Six seconds of each: longer than a segment's pause and several of the
// loop's decoding steps, so that a noise the detector takes for speech is
// decoded, partially and at its end, before the stop.
constexpr double kNoiseSeconds = 6;
// After the noise, longer than the pause that ends a segment.
constexpr double kQuietAfter = 1.5;

std::string kindOf(const Line& line) {
  const json event = json::parse(line.text, nullptr, false);
  return event.is_object() ? event.value("t", "") : "";
}

class LiveNoise : public ::testing::TestWithParam<Noise> {
 protected:
  void SetUp() override {
    if (live_rig::serverEnvironment().empty()) GTEST_SKIP() << "the PulseAudio rig is not running";
  }
};

TEST_P(LiveNoise, TheHostSeesNoWordsAndAnEmptyFinal) {
  const Noise& noise = GetParam();
  const testing_support::TempDir dir("noise");
  const std::string path = dir / "noise.wav";
  ASSERT_TRUE(testing_support::makeNoise(noise, path, dir / "piece.wav", kNoiseSeconds));

  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "en-US"};
  options.env = live_rig::serverEnvironment();
  Child child(options);
  ASSERT_GE(child.waitForLine([](const Line& l) { return kindOf(l) == "ready"; }, kReadySeconds), 0)
      << "no ready event; stderr: " << child.stderrText();
  const double playedFrom = child.elapsed();
  live_rig::Playback playback(path);
  ASSERT_TRUE(playback.finish(kNoiseSeconds + 5));
  const double quietFrom = child.elapsed();
  child.waitForLine([&](const Line& l) { return l.seconds > quietFrom + kQuietAfter; }, kQuietAfter + 1);
  child.write("stop\n");
  ASSERT_TRUE(child.wait(kDrainSeconds + 5)) << "the tool did not exit";
  EXPECT_EQ(child.exitStatus(), 0);
  EXPECT_EQ(child.stderrText(), "");

  const auto lines = child.lines();
  ASSERT_FALSE(lines.empty());
  for (const Line& line : lines) {
    const std::string kind = kindOf(line);
    EXPECT_TRUE(kind == "ready" || kind == "level" || kind == "final")
        << line.text << " at " << line.seconds << " s; the noise played from " << playedFrom
        << " s to " << quietFrom << " s";
  }
  EXPECT_EQ(lines.back().text, R"({"t":"final","text":""})");
}

INSTANTIATE_TEST_SUITE_P(Noises, LiveNoise, ::testing::ValuesIn(testing_support::noises()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
