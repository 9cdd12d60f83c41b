// How many cores a decoding may take: the live decoder asks the machine
// before every decoding (SpareCores); a file's windows share the process'
// cores among themselves (windowThreads).
//
// ggml's threads meet at spinning barriers after every step of the network.
// On cores that nothing else wants, two threads decode a partial in little
// more than half the time of one; on cores busy with other work, a thread
// that waits for a descheduled one spins away its time slice, and two
// threads decode ten times slower than one. So the
// count follows what the rest of the machine did over the last second on
// the cores this process may run on: their busy time from the kernel's
// counters, less this process' own. Counted over the whole machine and
// scaled to the process' share, the load of other cores read as load on its
// own, and a process pinned to two idle cores of a busy machine decoded on
// one.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// The first line of /proc/stat, in seconds: all the cores' time, and the
// part of it spent idle (idle and waiting for input or output).
struct CoreTimes {
  double total = 0;
  double idle = 0;
};
std::optional<CoreTimes> parseCoreTimes(std::string_view procStat, long ticksPerSecond);
// The same for the cores `cpus` (their cpuN lines), summed; nothing when
// one of them has no line.
std::optional<CoreTimes> parseCoreTimes(std::string_view procStat, long ticksPerSecond, std::span<const int> cpus);

// Threads for a decoding when `cores` are usable and other processes kept
// `othersBusy` cores busy: the cores they leave, rounded, one at least and
// kMostDecodeThreads at most.
inline constexpr int kMostDecodeThreads = 4;
int decodeThreads(int cores, double othersBusy);

// Threads for a file window's decoding that starts while the windows
// already decoding hold `held` of the `cores` the file may use: the cores
// they leave, at most `mostEach`; none while they hold every core, and the
// window waits for one. A thread beyond the cores would spin at ggml's
// barriers while the decoding it belongs to waits for it. The machine's
// other load is not judged here (file-recognition.h): judged over the whole
// machine, a process pinned to two idle cores decoded a short file on one
// thread, in 1.8 times whisper-cli's wall.
int windowThreads(int cores, int held, int mostEach = kMostDecodeThreads);

class SpareCores {
 public:
  SpareCores();
  // decodeThreads() for what the machine did over the last one to two
  // seconds (over what there is, at the start); one thread while that is
  // unknown: the counters cannot be read, or a quarter of a second has not
  // passed since the start.
  int threads();
  // threads(), judged on a tenth of a second at least: asked sooner, it
  // waits for the rest of it. For a decoding of seconds that starts a
  // moment after this was made, where one thread too few costs far more
  // than the wait; a tenth of a second of ticks tells an idle core from a
  // busy one, if not a half-busy one.
  int threadsOnceJudged();

 private:
  // The cores that other processes kept busy, over `shortest` at least;
  // nothing while that is unknown.
  std::optional<double> othersBusyOver(std::chrono::steady_clock::duration shortest);
  int threadsOver(std::chrono::steady_clock::duration shortest);
  struct Sample {
    std::chrono::steady_clock::time_point at;
    CoreTimes machine;
    double own = 0;  // this process' CPU seconds
  };
  std::optional<Sample> take() const;

  std::vector<int> cpus_;  // the usable cores; empty when unknown
  int cores_;              // how many
  int decodeCores_;        // the most a live decoding takes
  std::optional<Sample> older_, newer_;
};

}  // namespace platform
