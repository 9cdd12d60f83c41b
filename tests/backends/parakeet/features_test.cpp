// The front end against transformers' own features of the same clips, and
// on what a recording never holds but a caller may hand over: less than a
// hop, one frame, silence, non-finite and absurdly loud samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/parakeet/features.h"
#include "backends/parakeet/reference.h"
#include "platform/sound/sound-file.h"

namespace {

using namespace platform::parakeet;
namespace fs = std::filesystem;

const fs::path kReference = parakeet_test::referenceDir();
using parakeet_test::clipSamples;
using parakeet_test::floats;

std::vector<float> noise(size_t count, float level = 0.1f, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, level);
  std::vector<float> samples(count);
  for (float& s : samples) s = normal(random);
  return samples;
}

const LogMel& frontEnd() {
  static const LogMel logMel = LogMel::make(FeatureParams{}).value();
  return logMel;
}

bool allFinite(const Features& f) {
  return std::all_of(f.values.begin(), f.values.end(), [](float v) { return std::isfinite(v); });
}


TEST(ParakeetFeatures, MatchTransformersOnTheReferenceClips) {
  size_t clips = 0;
  for (const auto& entry : fs::directory_iterator(kReference)) {
    if (entry.path().extension() != ".json" || entry.path().filename() == "tokenizer.json") continue;
    const nlohmann::json clip = nlohmann::json::parse(std::ifstream(entry.path()));
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<float> samples = clipSamples(clip);
    if (samples.empty()) continue;  // the test data is not installed
    ASSERT_EQ(samples.size(), clip.at("samples").get<size_t>());
    const Features features = frontEnd().compute(samples);
    EXPECT_EQ(features.frames, clip.at("feature_frames").get<size_t>());
    const nlohmann::json& file = clip.at("files").at("features");
    const std::vector<float> expected = floats(kReference / std::string(file.at("name")));
    const size_t rows = file.at("rows"), cols = file.at("cols");
    ASSERT_EQ(cols, features.mels);
    ASSERT_EQ(expected.size(), rows * cols);
    ASSERT_LE(rows, features.frames);
    float worst = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(features.values[i] - expected[i]));
    // Both compute in single precision, in different orders: 1e-4 apart at most.
    EXPECT_LT(worst, 1e-3f);
    RecordProperty(entry.path().stem().string() + "_max_abs_diff", std::to_string(worst));
    ++clips;
  }
  if (clips == 0) GTEST_SKIP() << "no reference clip whose audio is installed";
}

TEST(ParakeetFeatures, OneFramePerHopOfAudio) {
  struct Case {
    size_t samples, frames;
  };
  // The centred frame past the last whole hop is padding: never computed.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{159, 0}, Case{160, 1}, Case{319, 1}, Case{320, 2},
                        Case{481, 3}, Case{16000, 100}, Case{16159, 100}}) {
    const Features f = frontEnd().compute(noise(c.samples));
    EXPECT_EQ(f.frames, c.frames) << c.samples << " samples";
    EXPECT_EQ(f.values.size(), c.frames * 128) << c.samples << " samples";
    EXPECT_TRUE(allFinite(f)) << c.samples << " samples";
  }
}

TEST(ParakeetFeatures, WithoutSpreadEveryFeatureIsZero) {
  // One frame (n - 1 = 0) and identical frames (digital silence) have no
  // spread to normalise by: their features are 0, not NaN or 1e5-sized.
  for (const std::vector<float>& samples : {noise(160), noise(300), std::vector<float>(16000, 0.0f)}) {
    const Features f = frontEnd().compute(samples);
    ASSERT_GT(f.frames, 0u);
    for (float v : f.values) ASSERT_LT(std::abs(v), 1e-4f) << samples.size() << " samples";
  }
}

TEST(ParakeetFeatures, EachFeatureHasUnitSampleSpreadOverTheUtterance) {
  // Three frames: a divisor of n instead of n - 1 would give sqrt(2/3).
  const Features f = frontEnd().compute(noise(3 * 160));
  ASSERT_EQ(f.frames, 3u);
  for (size_t m = 0; m < f.mels; ++m) {
    double sum = 0, squares = 0;
    for (size_t t = 0; t < f.frames; ++t) sum += f.values[t * f.mels + m];
    for (size_t t = 0; t < f.frames; ++t) squares += std::pow(f.values[t * f.mels + m] - sum / 3, 2);
    EXPECT_NEAR(sum / 3, 0.0, 1e-5) << "mel " << m;
    EXPECT_NEAR(std::sqrt(squares / 2), 1.0, 1e-3) << "mel " << m;
  }
}

TEST(ParakeetFeatures, BadSamplesReadAsSilenceOrClipped) {
  std::vector<float> samples = noise(8000);
  std::vector<float> cleaned = samples;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::pair<size_t, float> bad[] = {{0, nan}, {1000, inf}, {1001, -inf}, {4000, nan}};
  for (const auto& [at, value] : bad) samples[at] = value, cleaned[at] = 0.0f;
  samples[6000] = 1e30f, cleaned[6000] = 1e6f;
  samples[6001] = -3e38f, cleaned[6001] = -1e6f;
  const Features f = frontEnd().compute(samples);
  EXPECT_TRUE(allFinite(f));
  EXPECT_EQ(f.values, frontEnd().compute(cleaned).values);
}

TEST(ParakeetFeatures, OneFrontEndServesThreadsAtOnce) {
  // compute() keeps its buffers on the stack of each call: a front end the
  // model holds serves every recognition at once (and ThreadSanitizer says
  // so of any shared scratch a change would add).
  const std::vector<float> samples = noise(48000);
  const std::vector<float> alone = frontEnd().compute(samples).values;
  std::vector<float> first, second;
  std::thread a([&] { first = frontEnd().compute(samples).values; });
  std::thread b([&] { second = frontEnd().compute(samples).values; });
  a.join();
  b.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

TEST(ParakeetFeatures, ParametersOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    FeatureParams params;
  };
  const Case cases[] = {
      {"no sample rate", {.sampleRate = 0}},
      {"a transform size not a power of two", {.fftSize = 500}},
      {"a transform of nothing", {.fftSize = 0}},
      {"an empty window", {.windowSize = 0}},
      {"a window longer than the transform", {.windowSize = 513}},
      {"no hop", {.hop = 0}},
      {"no mels", {.mels = 0}},
      {"a pre-emphasis that is not a number", {.preemphasis = std::numeric_limits<float>::quiet_NaN()}},
      {"a pre-emphasis of 1", {.preemphasis = 1.0f}},
  };
  for (const Case& c : cases) {
    const auto made = LogMel::make(c.params);
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_FALSE(made.error().localizedDescription.empty()) << c.name;
  }
}

TEST(ParakeetFeatures, OtherFrontEndsAModelFileMayStateWork) {
  const FeatureParams others[] = {
      {.fftSize = 256, .windowSize = 256, .hop = 128, .mels = 80, .preemphasis = 0.0f},
      {.sampleRate = 8000, .fftSize = 4, .windowSize = 1, .hop = 1, .mels = 1},
      {.fftSize = 1024, .windowSize = 1000, .mels = 256},
  };
  for (const FeatureParams& params : others) {
    const auto made = LogMel::make(params);
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription;
    const Features f = made->compute(noise(4000));
    EXPECT_EQ(f.frames, 4000u / static_cast<size_t>(params.hop));
    EXPECT_EQ(f.mels, static_cast<size_t>(params.mels));
    EXPECT_TRUE(allFinite(f));
  }
}

TEST(ParakeetFeatures, TenMinutesTakeWellUnderASecond) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
  GTEST_SKIP() << "a measure of the optimised build only";
#endif
  const std::vector<float> samples = noise(10 * 60 * 16000);
  const auto start = std::chrono::steady_clock::now();
  size_t frames = 0;
  const std::vector<float> values = logMelFeatures(samples, frames);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(frames, 60000u);
  EXPECT_EQ(values.size(), 60000u * 128);
  RecordProperty("ten_minutes_ms", std::to_string(static_cast<int>(seconds * 1000)));
  // About 0.16 s on one core; the bound leaves room for a loaded machine.
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
