// Memory of a long file decoded on every core against one: the workers of a
// file share the process's one model, each with a decoding state of its
// own, so a file's peak does not grow with the cores it runs on.
#include <gtest/gtest.h>
#include <sched.h>

#include <iostream>

#include "reliability/host.h"
#include "support/recordings.h"

namespace reliability {
namespace {

// Two and a half minutes: more windows than the most workers a file gets,
// so that every worker has decoded before the peak is read.
constexpr int kRepeats = 6;
// A second copy of the model would double the peak; a state's buffers, a
// few megabytes each for the tiny model, leave it well within this.
constexpr double kMostGrowth = 1.3;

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
  EXPECT_LE(everyCore, kMostGrowth * oneCore);
}

}  // namespace
}  // namespace reliability
