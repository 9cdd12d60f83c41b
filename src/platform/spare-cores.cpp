#include "platform/spare-cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace platform {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);
// The first judgement, as a dictation starts, is on a quarter of a second:
// the first partial should not wait for a second of history.
constexpr auto kShortestWindow = std::chrono::milliseconds(250);
constexpr auto kJudgedWindow = std::chrono::milliseconds(100);

[[maybe_unused]] int usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

double ownCpuSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Under ThreadSanitizer, whisper.cpp's ggml runs uninstrumented: its thread
// pool's barriers are invisible to the sanitizer, and every row its workers
// copy into a buffer the graph reuses reads as a race whose report takes
// longer to file than the last (a live test of seconds ran out its five
// minutes). Decoding on one core starts no pool; our own threads stay
// checked.
int coresToDecodeOn() {
#if defined(__SANITIZE_THREAD__)
  return 1;
#else
  return usableCores();
#endif
}

}  // namespace

std::optional<CoreTimes> parseCoreTimes(std::string_view procStat, long ticksPerSecond) {
  if (ticksPerSecond <= 0) return std::nullopt;
  std::istringstream line{std::string(procStat.substr(0, procStat.find('\n')))};
  std::string name;
  if (!(line >> name) || name != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal, then the guests' time,
  // which user and nice already count.
  double ticks[8] = {};
  int read = 0;
  while (read < 8 && line >> ticks[read]) ++read;
  if (read < 4) return std::nullopt;
  CoreTimes times;
  for (int i = 0; i < read; ++i) times.total += ticks[i];
  times.idle = ticks[3] + (read > 4 ? ticks[4] : 0);
  times.total /= static_cast<double>(ticksPerSecond);
  times.idle /= static_cast<double>(ticksPerSecond);
  return times;
}

int decodeThreads(int cores, double othersBusy) {
  const double left = static_cast<double>(cores) - std::max(0.0, othersBusy);
  return std::clamp(static_cast<int>(std::floor(left + 0.5)), 1, std::min(cores, kMostDecodeThreads));
}

int windowThreads(int cores, int held, int mostEach) {
  return std::clamp(cores - std::max(0, held), 0, std::max(1, mostEach));
}

SpareCores::SpareCores() : cores_(coresToDecodeOn()), newer_(take()) {}

std::optional<SpareCores::Sample> SpareCores::take() {
  std::ifstream file("/proc/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const std::optional<CoreTimes> machine = parseCoreTimes(line, sysconf(_SC_CLK_TCK));
  if (!machine) return std::nullopt;
  return Sample{std::chrono::steady_clock::now(), *machine, ownCpuSeconds()};
}

int SpareCores::threadsOnceJudged() {
  // With one core, or no counters to judge, there is nothing to wait for.
  if (cores_ >= 2 && newer_)
    std::this_thread::sleep_until((older_ ? older_ : newer_)->at + kJudgedWindow);
  return threadsOver(kJudgedWindow);
}

int SpareCores::threads() { return threadsOver(kShortestWindow); }

int SpareCores::threadsOver(std::chrono::steady_clock::duration shortest) {
  if (cores_ < 2) return 1;
  const std::optional<Sample> now = take();
  if (!now) return 1;
  // The reference is kept a second or more behind, so that a decoding of a
  // few hundred milliseconds is judged on more than a handful of ticks.
  if (newer_ && now->at - newer_->at >= kWindow) {
    older_ = newer_;
    newer_ = now;
  }
  const std::optional<Sample>& from = older_ ? older_ : newer_;
  if (!from || now->at - from->at < shortest) return 1;
  const double seconds = std::chrono::duration<double>(now->at - from->at).count();
  // The counters cover every core of the machine, this process' own
  // affinity aside: what they count busy beyond the usable cores' share is
  // not ours to judge, so the machine's busy time is scaled to the usable
  // cores by their share of the machine's total.
  const double machineCores = (now->machine.total - from->machine.total) / seconds;
  if (machineCores <= 0) return 1;
  const double busy = (now->machine.total - from->machine.total) - (now->machine.idle - from->machine.idle);
  const double othersBusy = std::max(0.0, busy - (now->own - from->own)) / seconds;
  const double share = std::min(1.0, static_cast<double>(cores_) / machineCores);
  return decodeThreads(cores_, othersBusy * share);
}

}  // namespace platform
