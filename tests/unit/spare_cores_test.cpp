#include "platform/spare-cores.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::decodeThreads;
using platform::parseCoreTimes;
using platform::windowThreads;

TEST(SpareCores, TheKernelsCountersReadAsSeconds) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const auto times = parseCoreTimes("cpu  300 20 80 500 100 0 0 0 50 0\ncpu0 150 10 40 250 50 0 0 0 25 0\n", 100);
  ASSERT_TRUE(times);
  EXPECT_DOUBLE_EQ(times->total, 10.0);  // the guests' time is inside user's
  EXPECT_DOUBLE_EQ(times->idle, 6.0);
  // An older kernel's four columns.
  const auto old = parseCoreTimes("cpu 1 2 3 4", 1);
  ASSERT_TRUE(old);
  EXPECT_DOUBLE_EQ(old->total, 10.0);
  EXPECT_DOUBLE_EQ(old->idle, 4.0);
  for (const char* bad : {"", "cpu0 1 2 3 4", "cpu 1 2", "intr 1 2 3 4", "cpu x y z w"})
    EXPECT_FALSE(parseCoreTimes(bad, 100)) << '"' << bad << '"';
  EXPECT_FALSE(parseCoreTimes("cpu 1 2 3 4", 0));
}

// A process pinned to some cores judges their lines alone: the load of the
// others is not its to leave them.
TEST(SpareCores, PinnedCoresCountTheirOwnLines) {
  const char* stat =
      "cpu  400 0 0 400 0 0 0 0 0 0\n"
      "cpu0 100 0 0 0 0 0 0 0 0 0\n"     // busy
      "cpu1 0 0 0 100 0 0 0 0 0 0\n"     // idle
      "cpu2 50 0 0 40 10 0 0 0 0 0\n"    // half busy, some of its idle waiting for input
      "cpu10 250 0 0 250 0 0 0 0 0 0\n"  // not cpu1's
      "intr 1 2 3\n";
  const struct {
    std::vector<int> cpus;
    double total, idle;
  } cases[] = {{{0}, 1.0, 0.0}, {{1}, 1.0, 1.0}, {{0, 1}, 2.0, 1.0}, {{2}, 1.0, 0.5}, {{1, 10}, 6.0, 3.5}};
  for (const auto& c : cases) {
    const auto times = parseCoreTimes(stat, 100, c.cpus);
    ASSERT_TRUE(times) << c.cpus.size() << " cores from cpu" << c.cpus.front();
    EXPECT_DOUBLE_EQ(times->total, c.total) << "from cpu" << c.cpus.front();
    EXPECT_DOUBLE_EQ(times->idle, c.idle) << "from cpu" << c.cpus.front();
  }
  // A core the kernel does not list, no cores, or no ticks: nothing to judge.
  EXPECT_FALSE(parseCoreTimes(stat, 100, std::vector<int>{3}));
  EXPECT_FALSE(parseCoreTimes(stat, 100, std::vector<int>{0, 3}));
  EXPECT_FALSE(parseCoreTimes(stat, 100, std::vector<int>{}));
  EXPECT_FALSE(parseCoreTimes(stat, 0, std::vector<int>{0}));
}

// Two threads only where the other core is free: on a busy one they spin
// at ggml's barriers and decode many times slower than one.
TEST(SpareCores, ThreadsAreTheCoresOthersLeaveRounded) {
  const struct {
    int cores;
    double othersBusy;
    int threads;
  } cases[] = {
      {1, 0.0, 1},  {2, 0.0, 2},  {2, 0.3, 2},  {2, 0.6, 1},  {2, 1.0, 1},
      {2, 2.0, 1},  {2, -0.5, 2}, {4, 1.0, 3},  {8, 0.0, 4},  {8, 7.5, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeThreads(c.cores, c.othersBusy), c.threads) << c.cores << " cores, " << c.othersBusy << " busy";
}

// A file's window takes the cores the windows already decoding leave it,
// up to the most one decoding takes; none while they hold every core, so
// that no decoding's thread waits for a core behind another's.
TEST(SpareCores, AFileWindowTakesTheCoresTheOthersLeave) {
  const struct {
    int cores;
    int held;
    int mostEach;
    int threads;
  } cases[] = {
      {1, 0, 4, 1},  // one core: one thread
      {1, 1, 4, 0},  // and the next window waits for it
      {2, 0, 4, 2},  // a lone window takes both cores
      {2, 1, 4, 1},  // beside a window on one thread, the other core
      {2, 2, 4, 0},  // two cores held: the window waits
      {2, 3, 4, 0},  // more held than there are (never asked): still none
      {3, 2, 4, 1},
      {4, 0, 4, 4},
      {8, 0, 4, 4},  // no decoding takes more than the most
      {8, 4, 4, 4},  // so a second one decodes beside it
      {8, 7, 4, 1},
      {2, 0, 1, 1},  // one thread each: two windows side by side
      {2, 1, 1, 1},
      {2, 0, 0, 1},  // a most of none is one
      {2, -1, 4, 2}, // nothing held below none
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowThreads(c.cores, c.held, c.mostEach), c.threads)
        << c.cores << " cores, " << c.held << " held, at most " << c.mostEach;
}

// On this machine, whatever its load: a count within bounds, and one
// thread before a quarter of a second of history.
TEST(SpareCores, AFreshJudgeTakesOneThread) {
  platform::SpareCores spare;
  EXPECT_EQ(spare.threads(), 1);
}

}  // namespace
