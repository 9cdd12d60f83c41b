// The voice-activity detector on the real network: sounds that are not
// speech never reach its speech bar, read speech does, and a stream cut into
// any chunks is judged as if it came in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backends/whisper/engine.h"
#include "support/temp_dir.h"
#include "support/wer.h"

namespace {

using namespace whisper_test;
using platform::whisper::VoiceActivity;

std::vector<float> probabilitiesOf(VoiceActivity& voice, const Samples& audio, size_t chunk) {
  const std::vector<float> samples = asFloat(audio);
  std::vector<float> probabilities;
  for (size_t at = 0; at < samples.size(); at += chunk) {
    const size_t count = std::min(chunk, samples.size() - at);
    EXPECT_TRUE(voice.append(samples.data() + at, count, probabilities)) << "at sample " << at;
  }
  return probabilities;
}

size_t speechFrames(const std::vector<float>& probabilities) {
  return static_cast<size_t>(std::count_if(probabilities.begin(), probabilities.end(),
                                           [](float p) { return p >= VoiceActivity::kSpeech; }));
}

TEST(VoiceActivity, SoundsThatAreNotSpeechStayBelowTheSpeechBar) {
  const struct {
    const char* name;
    Samples audio;
  } cases[] = {
      {"silence", silence(4)},
      {"dither", whiteNoise(4, 0.0005)},
      {"white noise", whiteNoise(4, 0.05)},
      {"loud white noise", whiteNoise(4, 0.3, 9)},
      {"50 Hz hum", hum(4, 50, 0.3)},
      {"60 Hz hum", hum(4, 60, 0.05)},
      {"clicks", clicks(4, 0.25, 0.8)},
  };
  auto voice = detector();
  for (const auto& c : cases) {
    voice->reset();
    const auto probabilities = probabilitiesOf(*voice, c.audio, 1600);
    EXPECT_EQ(probabilities.size(), c.audio.size() / VoiceActivity::kFrame) << c.name;
    EXPECT_EQ(speechFrames(probabilities), 0u)
        << c.name << ": highest " << *std::max_element(probabilities.begin(), probabilities.end());
  }
}

TEST(VoiceActivity, ReadSpeechIsSpeech) {
  auto voice = detector();
  for (const auto& [name, text] : wer::librivoxTranscripts()) {
    voice->reset();
    const auto probabilities = probabilitiesOf(*voice, recording(name), 1600);
    // Read speech pauses between phrases and before its first word: most
    // of a recording, not all of it.
    EXPECT_GE(speechFrames(probabilities), probabilities.size() / 2) << name;
  }
}

Samples speechBetweenQuiet() {
  Samples audio = whiteNoise(0.5, 0.001);
  append(audio, recording("sense_and_sensibility_01_austen_64kb-0880"));
  append(audio, whiteNoise(0.5, 0.02));
  return audio;
}

void expectSameProbabilities(const std::vector<float>& expected, const std::vector<float>& actual,
                             const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], 1e-4) << what << ", frame " << i;
}

// The network's memory is carried from call to call: a stream in chunks
// of any size, a frame's worth or not, gets the probabilities one call
// gives.
TEST(VoiceActivity, ChunkSizesDoNotChangeTheProbabilities) {
  const Samples audio = speechBetweenQuiet();
  auto voice = detector();
  voice->reset();
  const auto whole = probabilitiesOf(*voice, audio, audio.size());
  ASSERT_EQ(whole.size(), audio.size() / VoiceActivity::kFrame);
  ASSERT_GT(speechFrames(whole), whole.size() / 2);
  for (size_t chunk : {1u, 7u, 511u, 512u, 513u, 1600u, 4097u}) {
    voice->reset();
    expectSameProbabilities(whole, probabilitiesOf(*voice, audio, chunk),
                            "chunks of " + std::to_string(chunk));
  }
}

// The live loop opens a detector and streams into it without a reset, so a
// new one must start with its memory cleared: whisper.cpp leaves the
// network's state uninitialised when it reads the file, so without a clear
// the first frames of a live dictation would be judged on whatever that
// memory held (a detector that ran before and was freed, here): quiet
// judged as speech, or speech missed.
TEST(VoiceActivity, ANewDetectorStartsAsOneJustReset) {
  const Samples audio = speechBetweenQuiet();
  {
    auto earlier = detector();
    earlier->reset();
    probabilitiesOf(*earlier, audio, audio.size());
  }
  auto voice = detector();
  const auto asOpened = probabilitiesOf(*voice, audio, 1600);
  voice->reset();
  expectSameProbabilities(probabilitiesOf(*voice, audio, 1600), asOpened, "a new detector");
}

// A copy of the detector's file cut to `size` bytes, in `dir`.
std::string cutCopy(const testing_support::TempDir& dir, uintmax_t size) {
  const std::string path = dir / ("silero-" + std::to_string(size) + ".bin");
  std::filesystem::copy_file(voiceActivityPath(), path);
  std::filesystem::resize_file(path, size);
  return path;
}

TEST(VoiceActivity, AnUnreadableNetworkIsAnError) {
  testing_support::TempDir dir("detector");
  std::ofstream(dir / "notes.bin") << "not a network\n";
  const uintmax_t size = std::filesystem::file_size(voiceActivityPath());
  for (const std::string& path : {dir / "missing.bin", dir / "notes.bin", cutCopy(dir, 0),
                                  cutCopy(dir, size / 2), cutCopy(dir, size - 4096)})
    EXPECT_FALSE(VoiceActivity::open(path).ok()) << path;
}

// Files that start as a ggml file should: whisper.cpp reads the sizes such
// a file states without checking them against the file and would abort the
// process (a failed assertion, SIGABRT) on each.
TEST(VoiceActivity, AGgmlFileThatIsNoDetectorIsAnError) {
  testing_support::TempDir dir("detector");
  for (const std::string& path : {cutCopy(dir, 20), englishModelPath()})
    EXPECT_FALSE(VoiceActivity::open(path).ok()) << path;
}

}  // namespace
