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

// The cores this process may run on, in order; empty when unknown.
std::vector<int> usableCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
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
int mostLiveThreads(int cores) {
#if defined(__SANITIZE_THREAD__)
  (void)cores;
  return 1;
#else
  return cores;
#endif
}

// The times of a cpuN line, or of the "cpu" line when `cpu` is negative.
std::optional<CoreTimes> lineTimes(std::string_view line, int cpu, long ticksPerSecond) {
  std::istringstream fields{std::string(line)};
  std::string name;
  if (!(fields >> name) || name != (cpu < 0 ? std::string("cpu") : "cpu" + std::to_string(cpu))) return std::nullopt;
  // user nice system idle iowait irq softirq steal, then the guests' time,
  // which user and nice already count.
  double ticks[8] = {};
  int read = 0;
  while (read < 8 && fields >> ticks[read]) ++read;
  if (read < 4) return std::nullopt;
  CoreTimes times;
  for (int i = 0; i < read; ++i) times.total += ticks[i];
  times.idle = ticks[3] + (read > 4 ? ticks[4] : 0);
  times.total /= static_cast<double>(ticksPerSecond);
  times.idle /= static_cast<double>(ticksPerSecond);
  return times;
}

}  // namespace

std::optional<CoreTimes> parseCoreTimes(std::string_view procStat, long ticksPerSecond) {
  if (ticksPerSecond <= 0) return std::nullopt;
  return lineTimes(procStat.substr(0, procStat.find('\n')), -1, ticksPerSecond);
}

std::optional<CoreTimes> parseCoreTimes(std::string_view procStat, long ticksPerSecond, std::span<const int> cpus) {
  if (ticksPerSecond <= 0 || cpus.empty()) return std::nullopt;
  CoreTimes sum;
  for (const int cpu : cpus) {
    const std::string name = "\ncpu" + std::to_string(cpu) + " ";
    const size_t at = procStat.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = procStat.substr(at + 1);
    const std::optional<CoreTimes> times = lineTimes(rest.substr(0, rest.find('\n')), cpu, ticksPerSecond);
    if (!times) return std::nullopt;
    sum.total += times->total;
    sum.idle += times->idle;
  }
  return sum;
}

int decodeThreads(int cores, double othersBusy) {
  const double left = static_cast<double>(cores) - std::max(0.0, othersBusy);
  return std::clamp(static_cast<int>(std::floor(left + 0.5)), 1, std::min(cores, kMostDecodeThreads));
}

int windowThreads(int cores, int held, int mostEach) {
  return std::clamp(cores - std::max(0, held), 0, std::max(1, mostEach));
}

SpareCores::SpareCores()
    : cpus_(usableCpus()),
      cores_(cpus_.empty() ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                           : static_cast<int>(cpus_.size())),
      decodeCores_(mostLiveThreads(cores_)),
      newer_(take()) {}

std::optional<SpareCores::Sample> SpareCores::take() const {
  std::ifstream file("/proc/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const long ticks = sysconf(_SC_CLK_TCK);
  // Without the affinity, the whole machine's line, scaled below.
  const std::optional<CoreTimes> machine =
      cpus_.empty() ? parseCoreTimes(stat, ticks) : parseCoreTimes(stat, ticks, cpus_);
  if (!machine) return std::nullopt;
  return Sample{std::chrono::steady_clock::now(), *machine, ownCpuSeconds()};
}

int SpareCores::threadsOnceJudged() {
  // With one core, or no counters to judge, there is nothing to wait for.
  if (decodeCores_ >= 2 && newer_)
    std::this_thread::sleep_until((older_ ? older_ : newer_)->at + kJudgedWindow);
  return threadsOver(kJudgedWindow);
}

int SpareCores::threads() { return threadsOver(kShortestWindow); }

int SpareCores::threadsOver(std::chrono::steady_clock::duration shortest) {
  if (decodeCores_ < 2) return 1;
  const std::optional<double> busy = othersBusyOver(shortest);
  return busy ? decodeThreads(decodeCores_, *busy) : 1;
}

std::optional<double> SpareCores::othersBusyOver(std::chrono::steady_clock::duration shortest) {
  const std::optional<Sample> now = take();
  if (!now) return std::nullopt;
  // The reference is kept a second or more behind, so that a decoding of a
  // few hundred milliseconds is judged on more than a handful of ticks.
  if (newer_ && now->at - newer_->at >= kWindow) {
    older_ = newer_;
    newer_ = now;
  }
  const std::optional<Sample>& from = older_ ? older_ : newer_;
  if (!from || now->at - from->at < shortest) return std::nullopt;
  const double seconds = std::chrono::duration<double>(now->at - from->at).count();
  const double counted = (now->machine.total - from->machine.total) / seconds;
  if (counted <= 0) return std::nullopt;
  const double busy = (now->machine.total - from->machine.total) - (now->machine.idle - from->machine.idle);
  const double othersBusy = std::max(0.0, busy - (now->own - from->own)) / seconds;
  // The usable cores' own lines count their load alone; the whole machine's
  // line counts every core's, of which the usable cores bear their share.
  const double share = cpus_.empty() ? std::min(1.0, static_cast<double>(cores_) / counted) : 1.0;
  return othersBusy * share;
}

}  // namespace platform
