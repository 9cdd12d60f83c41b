// Parakeet's live loop on the installed model, fed by a scripted source as a
// microphone would feed it: every word said comes once in the final, as
// the file hears it; shown words stay shown; sounds that are not speech
// are never decoded; a stop commits what was said. Skipped without the
// model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/parakeet/live-recognition.h"
#include "platform/sound/audio-source.h"
#include "platform/sound/sound-file.h"
#include "platform/transcript/transcript.h"
#include "platform/whisper/words.h"
#include "support/dictations.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::parakeet;
using Samples = std::vector<int16_t>;

constexpr size_t kRate = 16000;

// Hands out its audio in capture-sized blocks, then the end (said ahead
// when `stopAhead`, as a host's stop is), or an error once `errorAfter`
// samples have gone out.
class ScriptedSource final : public platform::sound::AudioSource {
 public:
  ScriptedSource(Samples audio, bool stopAhead, std::optional<size_t> errorAfter = {})
      : audio_(std::move(audio)), stopAhead_(stopAhead), errorAfter_(errorAfter) {}
  platform::Result<> next(std::vector<int16_t>& out) override {
    if (errorAfter_ && at_ >= *errorAfter_) return platform::Error{kError};
    const size_t count = std::min<size_t>(1600, audio_.size() - at_);
    out.assign(audio_.begin() + static_cast<std::ptrdiff_t>(at_),
               audio_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    if (stopAhead_ && at_ == audio_.size()) ends_ = true;
    return {};
  }
  const std::atomic<bool>* endSignal() const override { return &ends_; }
  static constexpr const char* kError = "The scripted audio failed.";

 private:
  Samples audio_;
  const bool stopAhead_;
  std::optional<size_t> errorAfter_;
  size_t at_ = 0;
  std::atomic<bool> ends_{false};
};

Samples read(const std::string& path) {
  Samples all, block;
  auto file = platform::sound::SoundFile::open(path);
  if (!file.ok()) return all;
  platform::sound::FileSource source(std::move(*file));
  while (source.next(block).ok() && !block.empty()) all.insert(all.end(), block.begin(), block.end());
  return all;
}

Samples silence(double seconds) { return Samples(static_cast<size_t>(seconds * kRate), 0); }

void append(Samples& to, const Samples& more) { to.insert(to.end(), more.begin(), more.end()); }

struct LiveRun {
  platform::Result<> outcome;
  std::string text;
  std::vector<std::string> partials;
};

// The words of a later partial that take back a word an earlier one showed.
bool takesBack(const std::string& earlier, const std::string& later) {
  using platform::whisper::spokenForm;
  const auto before = platform::whisper::wordsOf(earlier), after = platform::whisper::wordsOf(later);
  if (after.size() < before.size()) return true;
  for (size_t i = 0; i < before.size(); ++i) {
    if (spokenForm(before[i]) != spokenForm(after[i])) return true;
  }
  return false;
}

class ParakeetLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path path = fs::path(testing_support::modelRoot()) / ZENTROVA_PARAKEET_MODEL;
    if (!fs::exists(path)) return;
    auto loaded = loadModel(path.string());
    if (loaded.ok()) model_ = new ModelPtr(*loaded);
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  void SetUp() override {
    if (model_ == nullptr) GTEST_SKIP() << "the Parakeet model is not installed";
  }

  static LiveRun live(Samples audio, bool stopAhead = false, std::optional<size_t> errorAfter = {}) {
    auto hearing = Hearing::make(*model_, {});
    auto voice = platform::whisper::VoiceActivity::open(std::string(testing_support::modelRoot()) + "/" +
                                                        ZENTROVA_VOICE_ACTIVITY_MODEL);
    LiveRun run;
    if (!hearing.ok() || !voice.ok()) {
      run.outcome = platform::Error{"the engine did not start"};
      return run;
    }
    LiveWorker worker{std::move(*hearing), std::move(*voice)};
    ScriptedSource source(std::move(audio), stopAhead, errorAfter);
    platform::transcript::Transcript transcript({true, "en", {}});
    run.outcome = recognizeLive(worker, source, transcript,
                                [&run](const std::string& text) { run.partials.push_back(text); }, 2);
    run.text = transcript.text();
    return run;
  }

  // What one pass over the whole audio hears, as a file's window does.
  static std::string wholeFile(const Samples& audio) {
    auto hearing = Hearing::make(*model_, {});
    std::vector<float> samples;
    for (int16_t s : audio) samples.push_back(static_cast<float>(s) / 32768.0f);
    auto tokens = hearing->tokens(samples.data(), samples.size(), 2);
    return tokens.ok() ? hearing->text(*tokens) : std::string();
  }

  static ModelPtr* model_;
};

ModelPtr* ParakeetLive::model_ = nullptr;

TEST_F(ParakeetLive, ADictationComesWordForWordOnceAsTheFileHearsIt) {
  // Pauses between the sentences end segments; within them, words are
  // committed and the audio cut while the speaker goes on. Each of flite's
  // voices places words a little differently, which is what the cuts and
  // the words heard again at them follow.
  const testing_support::TempDir scratch("parakeet-live");
  const auto sentences = testing_support::dictations().at(0);
  const std::string reference = testing_support::joinedText(sentences);
  for (const char* voice : {"slt", "kal16"}) {
    SCOPED_TRACE(voice);
    const std::string wav = scratch / (std::string(voice) + ".wav");
    ASSERT_TRUE(testing_support::speakDictation(voice, sentences, scratch.path(), wav));
    const Samples audio = read(wav);
    const LiveRun run = live(audio);
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
    const auto said = wer::words(reference);
    const size_t ours = wer::errors(said, wer::words(run.text));
    const size_t file = wer::errors(said, wer::words(wholeFile(audio)));
    EXPECT_LE(static_cast<double>(ours), 1.1 * static_cast<double>(file) + 2) << run.text;
    EXPECT_EQ(wer::repeatedRun(run.text, reference, 3), "") << run.text;
    ASSERT_GT(run.partials.size(), 10u);
    size_t rewrites = 0;
    for (size_t i = 1; i < run.partials.size(); ++i) rewrites += takesBack(run.partials[i - 1], run.partials[i]);
    EXPECT_LE(static_cast<double>(rewrites), 0.05 * static_cast<double>(run.partials.size()) + 1);
  }
}

TEST_F(ParakeetLive, SoundsThatAreNotSpeechGiveNoWordAndNoPartial) {
  Samples audio = silence(2);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 300);
  for (size_t i = 0; i < 3 * kRate; ++i) audio.push_back(static_cast<int16_t>(noise(random)));
  for (size_t i = 0; i < 3 * kRate; ++i)
    audio.push_back(static_cast<int16_t>(2000 * std::sin(2 * M_PI * 50 * static_cast<double>(i) / kRate)));
  const LiveRun run = live(audio);
  ASSERT_TRUE(run.outcome.ok());
  EXPECT_EQ(run.text, "");
  EXPECT_TRUE(run.partials.empty());
}

TEST_F(ParakeetLive, AStopInTheMiddleOfSpeechCommitsWhatWasSaid) {
  // The host stops as the last word ends, with no pause after it: the open
  // segment's final pass hears it all.
  const std::string name = "sense_and_sensibility_01_austen_64kb-0870";
  const Samples audio = read(testing_support::librivox(name));
  if (audio.empty()) GTEST_SKIP() << "the test data is not installed";
  const std::string reference = wer::librivoxTranscripts().at(name);
  Samples spoken = silence(0.5);
  append(spoken, audio);
  const LiveRun run = live(spoken, true);
  ASSERT_TRUE(run.outcome.ok());
  const auto said = wer::words(reference);
  EXPECT_LE(wer::errors(said, wer::words(run.text)),
            wer::errors(said, wer::words(wholeFile(audio))) + 1)
      << run.text;
}

TEST_F(ParakeetLive, AFailingSourceEndsWithItsError) {
  const LiveRun run = live(silence(3), false, 2 * kRate);
  ASSERT_FALSE(run.outcome.ok());
  EXPECT_EQ(run.outcome.error().localizedDescription, ScriptedSource::kError);
}

}  // namespace
