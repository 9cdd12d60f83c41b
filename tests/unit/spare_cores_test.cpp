#include "platform/spare-cores.h"

#include <gtest/gtest.h>

namespace {

using platform::decodeThreads;
using platform::parseCoreTimes;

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

// On this machine, whatever its load: a count within bounds, and one
// thread before a quarter of a second of history.
TEST(SpareCores, AFreshJudgeTakesOneThread) {
  platform::SpareCores spare;
  EXPECT_EQ(spare.threads(), 1);
}

}  // namespace
