// The file loop on the real model, fed by a scripted source: windows decoded
// side by side and committed in order, progress that keeps the output
// linear, what is never decoded, and what survives a failing read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <new>
#include <vector>

#include "backends/whisper/engine.h"
#include "platform/whisper/file-recognition.h"
#include "platform/whisper/prompt.h"
#include "recognition/vocabulary.h"
#include "support/dictations.h"
#include "support/temp_dir.h"
#include "support/wer.h"

namespace {

using namespace whisper_test;
using namespace platform::whisper;
using testing_support::TempDir;

const std::string kClip = "sense_and_sensibility_01_austen_64kb-0870";

struct FileRun {
  platform::Result<> outcome;
  std::string text;
  std::vector<std::string> progress;
  std::vector<Decoding> decodings;
};

FileRun runFile(Samples audio, std::optional<size_t> errorAfter = {},
                size_t workers = decoderCount(usableCores()), const std::string& prompt = "",
                FileCores cores = {}) {
  clearDecodings();
  ScriptedSource source(std::move(audio), 2048, errorAfter);  // a file's blocks
  const FileWorkerSupply supply = [&prompt]() -> platform::Result<FileWorker> {
    Decoder decoder = englishDecoder();
    decoder.settings.prompt = prompt;
    return FileWorker{fileDecoder(std::move(decoder)), detector()};
  };
  FileRun run;
  // Called under the job's lock, one report at a time; read once the job is over.
  const PartialText progress = [&run](const std::string& text) { run.progress.push_back(text); };
  run.outcome = recognizeFile(supply, kFileWindows, workers, source, {true, "en", {}}, nullptr, progress, run.text, cores);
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
// later text is done first; the text still comes in the file's order. On a
// thread each, two windows decode side by side on two cores.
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
  const FileRun run = runFile(allRecordings(3), {}, decoderCount(usableCores()), "", {2, 1});
  beforeEachDecoding({});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  ASSERT_GE(run.decodings.size(), 3u);
  EXPECT_LT(run.decodings[1].ended, run.decodings[0].ended)
      << "the second window did not finish first";
  EXPECT_LE(errorRate(allReferences(3), run.text), 0.3) << run.text;
}

// Stands for an engine: notes the threads each window is given and the
// most that decode at once. A window takes a moment, so that another could
// start beside it.
struct CoreLedger {
  std::mutex mutex;
  int held = 0;
  int mostHeld = 0;
  std::vector<int> threads;  // each window's, as they start
  int workers = 0;           // made
};

class LedgerDecoder final : public WindowDecoder {
 public:
  explicit LedgerDecoder(CoreLedger& ledger) : ledger_(ledger) {}
  platform::Result<std::string> fileWindow(const std::vector<float>&, int threads) override {
    {
      std::lock_guard lock(ledger_.mutex);
      ledger_.threads.push_back(threads);
      ledger_.held += threads;
      ledger_.mostHeld = std::max(ledger_.mostHeld, ledger_.held);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(ledger_.mutex);
    ledger_.held -= threads;
    return std::string("word");
  }

 private:
  CoreLedger& ledger_;
};

// The windows decoding at once never hold more threads than the cores: a
// window takes what the others leave, so one that comes alone, or whose
// decoding would take every core, takes them all, and further windows wait
// for it. A worker, and its decoding state, is made only for a window that
// can decode beside the others: where one decoding holds every core, one
// worker decodes the whole file, and memory holds one state.
TEST(FileRecognition, WindowsShareTheCoresAndNoWorkerWaitsForOne) {
#if defined(__SANITIZE_THREAD__)
  const bool oneThreadEach = true;  // ggml's pool runs uninstrumented
#else
  const bool oneThreadEach = false;
#endif
  const Samples lone = recording(kClip);
  const Samples several = allRecordings(3);
  const struct {
    const Samples* audio;
    FileCores cores;
    int mostThreads;   // a window's when nothing else is held
    int workers;       // made
  } cases[] = {
      {&lone, {2, 4}, 2, 1},      {&lone, {8, 4}, 4, 1},     {&lone, {1, 4}, 1, 1},
      {&several, {1, 4}, 1, 1},   {&several, {2, 4}, 2, 1},  {&several, {4, 4}, 4, 1},
      {&several, {2, 1}, 1, 2},   {&several, {8, 4}, 4, 2},  {&several, {3, 2}, 2, 2},
  };
  for (const auto& c : cases) {
    if (oneThreadEach && c.cores.mostEach > 1 && c.cores.cores > 1) continue;
    const std::string label = std::to_string(c.audio == &lone ? 1 : 3) + " recordings on " +
                              std::to_string(c.cores.cores) + " cores, up to " +
                              std::to_string(c.cores.mostEach) + " threads each";
    CoreLedger ledger;
    const FileWorkerSupply supply = [&ledger]() -> platform::Result<FileWorker> {
      {
        std::lock_guard lock(ledger.mutex);
        ++ledger.workers;
      }
      return FileWorker{std::make_unique<LedgerDecoder>(ledger), detector()};
    };
    ScriptedSource source(*c.audio, 2048);
    std::string text;
    const platform::Result<> outcome =
        recognizeFile(supply, kFileWindows, kMostDecoders, source, {true, "en", {}}, nullptr, {}, text, c.cores);
    ASSERT_TRUE(outcome.ok()) << label << ": " << outcome.error().localizedDescription;
    ASSERT_FALSE(ledger.threads.empty()) << label;
    if (c.audio == &several) {
      EXPECT_GE(ledger.threads.size(), 3u) << label;
    }
    EXPECT_EQ(*std::max_element(ledger.threads.begin(), ledger.threads.end()), c.mostThreads) << label;
    for (const int threads : ledger.threads) {
      EXPECT_GE(threads, 1) << label;
      EXPECT_LE(threads, c.cores.mostEach) << label;
    }
    EXPECT_LE(ledger.mostHeld, static_cast<int>(c.cores.cores)) << label;
    EXPECT_EQ(ledger.workers, c.workers) << label;
  }
}

// A dictation of eight sentences with pauses (the shape on which windows
// once said a sentence of the window before again) gives one text however
// many workers decode it, on however many threads each, and whichever of
// them decodes which window: with four workers of a thread each on two
// cores, and with the first window held back, the windows fall to the
// workers in another order on every run.
TEST(FileRecognition, TheTextIsTheSameWhateverTheWorkersAndTheirTiming) {
  TempDir dir;
  const auto sentences = testing_support::dictations().front();
  ASSERT_TRUE(testing_support::speakDictation("awb", sentences, dir.path(), dir / "update.wav"));
  const Samples audio = audioFile(dir / "update.wav");
  // The tool's prompt: the contextual strings lead the model elsewhere.
  const std::vector<std::string> names(zentrova::words.begin(), zentrova::words.end());
  const std::string prompt = promptFor("en", names, true);
  const FileRun once = runFile(audio, {}, 1, prompt, {1, 1});
  ASSERT_TRUE(once.outcome.ok()) << once.outcome.error().localizedDescription;
  ASSERT_GE(once.decodings.size(), 2u) << "one window: nothing to fall to workers";
  EXPECT_EQ(wer::repeatedRun(once.text, testing_support::joinedText(sentences), 4), "") << once.text;
  const struct {
    size_t workers;
    FileCores cores;
    bool heldBack;
  } cases[] = {{2, {2, 1}, false}, {4, {4, 1}, false}, {4, {4, 1}, true}, {1, {2, 2}, false}, {4, {4, 4}, true}};
  for (const auto& c : cases) {
    if (c.heldBack) {
      beforeEachDecoding([](size_t index) {
        if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      });
    }
    const FileRun run = runFile(audio, {}, c.workers, prompt, c.cores);
    beforeEachDecoding({});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
    EXPECT_EQ(run.text, once.text) << c.workers << " workers on " << c.cores.cores << " cores, up to "
                                   << c.cores.mostEach << " threads each"
                                   << (c.heldBack ? ", first window held back" : "");
  }
}

// A file of one window is decoded on the cores the machine leaves free at
// the time, so its threads follow the load: its text must not. whisper.cpp's
// CPU backend hands each output of a step to one thread whole, so the sums
// come out the same however many threads share the step.
TEST(FileRecognition, AWindowsTextIsTheSameOnAnyNumberOfThreads) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ggml's thread pool is not instrumented: decodings keep to one thread here";
#endif
  const Samples audio = recording(kClip);
  std::vector<float> window(audio.size());
  std::transform(audio.begin(), audio.end(), window.begin(),
                 [](int16_t sample) { return static_cast<float>(sample) / 32768.0f; });
  const std::vector<std::string> names(zentrova::words.begin(), zentrova::words.end());
  Decoder decoder = englishDecoder();
  decoder.settings.prompt = promptFor("en", names, true);
  std::string first;
  for (const int threads : {1, 2}) {
    decoder.settings.threads = threads;
    const platform::Result<std::string> text = decoder.run(window, Pass::kFile);
    ASSERT_TRUE(text.ok()) << threads << " threads";
    if (threads == 1) first = *text;
    EXPECT_EQ(*text, first) << threads << " threads";
  }
  EXPECT_LE(errorRate(reference(kClip), first), 0.25) << first;
}

// Whatever a decoding throws (here, no memory for it) fails its window: the
// job ends in order with the engine's error and keeps the text before the
// window, whether it is the first window, one in the middle while later
// windows are done or decoding, or the last; it never hangs.
TEST(FileRecognition, ADecodingThatThrowsEndsTheJobWithTheTextBeforeIt) {
  const Samples audio = allRecordings(3);
  const size_t workers = decoderCount(usableCores());
  const FileRun clean = runFile(audio, {}, workers);
  ASSERT_TRUE(clean.outcome.ok()) << clean.outcome.error().localizedDescription;
  ASSERT_GE(clean.decodings.size(), 3u);
  // Decodings are counted as they start, so with several workers the first
  // to start may be the second window's; only a lone worker starts with the
  // first window.
  const struct {
    size_t failing;
    size_t workers;
  } cases[] = {{0, 1}, {1, workers}, {clean.decodings.size() - 1, workers}};
  for (const auto& c : cases) {
    beforeEachDecoding([failing = c.failing](size_t index) {
      if (index == failing) throw std::bad_alloc();
    });
    const FileRun run = runFile(audio, {}, c.workers);
    beforeEachDecoding({});
    ASSERT_FALSE(run.outcome.ok()) << "decoding " << c.failing << " threw";
    EXPECT_EQ(run.outcome.error().localizedDescription, "The speech recognizer ran out of memory.");
    EXPECT_EQ(clean.text.rfind(run.text, 0), 0u) << "decoding " << c.failing << ": " << run.text;
    if (c.workers == 1 && c.failing == 0) {
      EXPECT_EQ(run.text, "");
    }
  }
}

// A worker whose decoder cannot be made (here, it throws) leaves the file
// to the others: all of it is still written. On a thread each, four cores
// keep four workers busy.
TEST(FileRecognition, AWorkerThatCannotBeMadeLeavesTheFileToTheOthers) {
  clearDecodings();
  ScriptedSource source(allRecordings(3), 2048);
  std::atomic<int> made{0};
  const FileWorkerSupply supply = [&made]() -> platform::Result<FileWorker> {
    if (made++ == 1) throw std::bad_alloc();
    return FileWorker{fileDecoder(englishDecoder()), detector()};
  };
  std::string text;
  const platform::Result<> outcome = recognizeFile(supply, kFileWindows, 4, source, {true, "en", {}}, nullptr, {}, text, {4, 1});
  ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription;
  EXPECT_GE(made.load(), 2) << "no second worker was tried";
  EXPECT_LE(errorRate(allReferences(3), text), 0.3) << text;
}

// Reports grow geometrically, so all of them together stay within a few
// times the final text however long the file; each holds only committed
// text, so it is the start of the final one.
TEST(FileRecognition, ProgressOnALongFileGrowsByAFifthAndStaysLinear) {
  const FileRun run = runFile(allRecordings(3));
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_LE(errorRate(allReferences(3), run.text), 0.3) << run.text;
  for (const Decoding& d : run.decodings)
    EXPECT_LE(d.samples, seconds(28)) << "a window longer than 28 s";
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
