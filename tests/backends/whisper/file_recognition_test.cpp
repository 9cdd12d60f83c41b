// The file loop on the real model, fed by a scripted source: windows decoded
// side by side and committed in order, progress that keeps the output
// linear, what is never decoded, and what survives a failing read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "backends/whisper/engine.h"
#include "platform/whisper/file-recognition.h"
#include "support/wer.h"

namespace {

using namespace whisper_test;
using namespace platform::whisper;

const std::string kClip = "sense_and_sensibility_01_austen_64kb-0870";

struct FileRun {
  platform::Result<> outcome;
  std::string text;
  std::vector<std::string> progress;
  std::vector<Decoding> decodings;
};

FileRun runFile(Samples audio, std::optional<size_t> errorAfter = {}) {
  clearDecodings();
  ScriptedSource source(std::move(audio), 2048, errorAfter);  // a file's blocks
  const WorkerSupply supply = []() -> platform::Result<Worker> {
    return Worker{englishDecoder(), detector()};
  };
  FileRun run;
  // Called under the job's lock, one report at a time; read once the job is over.
  const PartialText progress = [&run](const std::string& text) { run.progress.push_back(text); };
  run.outcome = recognizeFile(supply, source, {true, "en", {}}, nullptr, progress, run.text);
  run.decodings = decodings();
  return run;
}

double errorRate(const std::string& reference, const std::string& text) {
  return wer::rate(wer::words(reference), text);
}

TEST(FileRecognition, SpeechThenSilenceIsOneWindowOfText) {
  Samples audio = recording(kClip);
  append(audio, silence(2));
  const FileRun run = runFile(audio);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_LE(errorRate(reference(kClip), run.text), 0.25) << run.text;
  ASSERT_EQ(run.decodings.size(), 1u);
  EXPECT_FALSE(run.decodings[0].partial);
  // Cut to its speech: the two seconds of silence are not decoded.
  EXPECT_LT(run.decodings[0].samples, seconds(7.1 + 0.8));
  EXPECT_EQ(run.progress, std::vector<std::string>{run.text});
}

TEST(FileRecognition, SoundsThatAreNotSpeechAreNeverDecoded) {
  Samples audio = whiteNoise(8, 0.05);
  append(audio, hum(8, 50, 0.3));
  append(audio, clicks(8, 0.25, 0.8));
  append(audio, silence(8));
  const FileRun run = runFile(audio);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_EQ(run.text, "");
  EXPECT_TRUE(run.progress.empty());
  EXPECT_TRUE(run.decodings.empty()) << run.decodings.size() << " decodings";
}

// A read that fails keeps what was read before it: its text comes back
// with the error.
TEST(FileRecognition, AFailingSourceKeepsTheTextBeforeTheError) {
  const std::vector<std::string> names = {"sense_and_sensibility_01_austen_64kb-0870",
                                          "sense_and_sensibility_01_austen_64kb-0880",
                                          "sense_and_sensibility_01_austen_64kb-0890"};
  Samples before;
  std::string spoken;
  for (const std::string& name : names) {
    append(before, recording(name));
    spoken += reference(name) + " ";
  }
  Samples audio = before;
  append(audio, allRecordings());
  const FileRun run = runFile(audio, before.size());
  ASSERT_FALSE(run.outcome.ok());
  EXPECT_EQ(run.outcome.error().localizedDescription, ScriptedSource::kError);
  EXPECT_LE(errorRate(spoken, run.text), 0.3) << run.text;

  const FileRun atOnce = runFile(audio, 0);
  ASSERT_FALSE(atOnce.outcome.ok());
  EXPECT_EQ(atOnce.text, "");
}

// The first window is held back until a later one has been decoded, so the
// later text is done first; the text still comes in the file's order.
TEST(FileRecognition, WindowsAreCommittedInOrderWhateverFinishesFirst) {
  if (usableCores() < 2) GTEST_SKIP() << "one core: one worker, nothing finishes out of order";
  beforeEachDecoding([](size_t index) {
    if (index != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (auto all = decodings(); std::chrono::steady_clock::now() < deadline; all = decodings()) {
      if (all.size() > 1 && all[1].ended != std::chrono::steady_clock::time_point{}) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const FileRun run = runFile(allRecordings(2));
  beforeEachDecoding({});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  ASSERT_GE(run.decodings.size(), 3u);
  EXPECT_LT(run.decodings[1].ended, run.decodings[0].ended)
      << "the second window did not finish first";
  EXPECT_LE(errorRate(allReferences(2), run.text), 0.3) << run.text;
}

// Reports grow geometrically, so all of them together stay within a few
// times the final text however long the file; each holds only committed
// text, so it is the start of the final one.
TEST(FileRecognition, ProgressOnALongFileGrowsByAFifthAndStaysLinear) {
  const FileRun run = runFile(allRecordings(3));
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_LE(errorRate(allReferences(3), run.text), 0.3) << run.text;
  for (const Decoding& d : run.decodings)
    EXPECT_LE(d.samples, seconds(20)) << "a window longer than 20 s";
  ASSERT_GE(run.progress.size(), 2u);
  size_t total = 0;
  const std::vector<std::string> finalWords = wer::words(run.text);
  for (size_t i = 0; i < run.progress.size(); ++i) {
    const std::string& report = run.progress[i];
    total += report.size();
    if (i > 0) {
      EXPECT_GE(static_cast<double>(report.size()),
                1.2 * static_cast<double>(run.progress[i - 1].size()))
          << i;
    }
    const std::vector<std::string> words = wer::words(report);
    ASSERT_LE(words.size(), finalWords.size());
    EXPECT_TRUE(std::equal(words.begin(), words.end(), finalWords.begin()))
        << "report " << i << ": " << report;
  }
  std::cout << run.progress.size() << " reports of " << total << " bytes for a text of "
            << run.text.size() << "\n";
  EXPECT_LE(total, 6 * run.text.size());
}

}  // namespace
