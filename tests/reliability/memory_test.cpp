// Memory of a long file decoded on every core against one: the workers of a
// file share the process's one model, each with a decoding state of its
// own, so a file's peak does not grow with the cores it runs on.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <iostream>

#include "reliability/host.h"
#include "support/recordings.h"
#include "support/test_data.h"

namespace reliability {
namespace {

// Two and a half minutes: more windows than the most workers a file gets,
// so that every worker has decoded before the peak is read.
constexpr int kRepeats = 6;
// What a worker beyond the first may add: its own decoding state (some
// 100 MB for the tiny model, mostly the decoder's scratch for a full
// context's logits), never a model of its own. A single worker's process is
// the model plus one state plus the rest, so each further worker stays
// below that peak less three quarters of the model file.
constexpr double kModelShareMissed = 0.75;
// A minute and a quarter of read speech joined: three windows.
constexpr int kManyWindows = 3;
// The longer windows' audio and text; a second state added some 25 %.
constexpr double kManyWindowsAtMost = 1.15;

// The processors this test may run on.
std::vector<int> usableProcessors() {
  cpu_set_t set;
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  return processors;
}

// The peak of a clean file run of `argv`.
double peakOf(const std::vector<std::string>& argv) {
  Measured run(argv);
  if (!run.child().wait(300)) {
    ADD_FAILURE() << "still decoding after 300 s";
    return -1;
  }
  EXPECT_EQ(expectCleanEnding(run.child(), 3), "final");
  return run.peakMegabytes();
}

TEST(Memory, AFileOnEveryCorePeaksNearItsPeakOnOne) {
  const std::vector<int> processors = usableProcessors();
  if (processors.size() < 2) GTEST_SKIP() << "one processor: a file gets one worker anyway";
  TempDir dir;
  std::string reference;
  ASSERT_TRUE(testing_support::joinedReadSpeech(kRepeats, dir / "long.wav", reference));

  const double everyCore = peakOf({ZENTROVA_DICTATE, "--file", dir / "long.wav"});
  const double oneCore = peakOf({"/usr/bin/taskset", "-c", std::to_string(processors.front()),
                                 ZENTROVA_DICTATE, "--file", dir / "long.wav"});
  std::cout << "peak on " << std::min<size_t>(processors.size(), 4) << " workers: " << everyCore
            << " MB, on one: " << oneCore << " MB\n";
  ASSERT_GT(oneCore, 0);
  const double model =
      static_cast<double>(std::filesystem::file_size(testing_support::englishFileModel(ZENTROVA_ENGLISH_MODEL))) / 1e6;
  const double workers = static_cast<double>(std::min<size_t>(processors.size(), 4));
  EXPECT_LE((everyCore - oneCore) / (workers - 1), oneCore - kModelShareMissed * model)
      << "a worker beyond the first costs as much as a model of its own (" << model << " MB)";
}

// Each window is decoded on a state made afresh, and the old one must go
// before the new one is made: a file of many windows on one worker peaks
// about as high as a file of one, not a state higher (some 100 MB for the
// tiny model: 298 MB against 237 before the old state went first).
TEST(Memory, AFileOfManyWindowsPeaksNearAFileOfOne) {
  const std::vector<int> processors = usableProcessors();
  ASSERT_FALSE(processors.empty());
  TempDir dir;
  std::string reference;
  ASSERT_TRUE(testing_support::joinedReadSpeech(kManyWindows, dir / "long.wav", reference));
  const auto onOneWorker = [&](const std::string& path) {
    return peakOf({"/usr/bin/taskset", "-c", std::to_string(processors.front()), ZENTROVA_DICTATE,
                   "--file", path});
  };
  const double many = onOneWorker(dir / "long.wav");
  const double one =
      onOneWorker(testing_support::librivox("sense_and_sensibility_01_austen_64kb-0870"));
  std::cout << "peak, many windows: " << many << " MB, one: " << one << " MB\n";
  ASSERT_GT(one, 0);
  EXPECT_LE(many, kManyWindowsAtMost * one);
}

}  // namespace
}  // namespace reliability
