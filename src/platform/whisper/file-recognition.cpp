#include "platform/whisper/file-recognition.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/spare-cores.h"
#include "platform/sound/pause-cutter.h"
#include "platform/whisper/engine-log.h"

namespace platform::whisper {
namespace {

// A report waits until the text is this many times as long as the last one.
constexpr double kReportGrowth = 1.2;
// ggml's thread pool runs uninstrumented under ThreadSanitizer, and every
// row its threads copy into a buffer the graph reuses reads as a race:
// there each decoding keeps to one thread, and the windows go side by side.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOneThreadEach = true;
#else
constexpr bool kOneThreadEach = false;
#endif
constexpr size_t kShortestSpeechFrames =
    static_cast<size_t>(kShortestSpeechSeconds * sound::kDecoderRate) / VoiceActivity::kFrame;

// The part of `window` from `shape`'s lead before its first speech frame to
// its tail after its last; empty when it holds too little speech to decode.
// False when the detector failed.
bool speechOf(VoiceActivity& voice, const FileWindows& shape, std::vector<float>& window) {
  const auto lead = static_cast<size_t>(shape.leadSeconds * sound::kDecoderRate);
  const auto tail = static_cast<size_t>(shape.tailSeconds * sound::kDecoderRate);
  std::vector<float> probabilities;
  voice.reset();
  if (!voice.append(window.data(), window.size(), probabilities)) return false;
  size_t first = probabilities.size(), last = 0, speech = 0;
  for (size_t i = 0; i < probabilities.size(); ++i) {
    if (probabilities[i] < VoiceActivity::kSpeech) continue;
    first = std::min(first, i);
    last = i;
    ++speech;
  }
  if (speech < kShortestSpeechFrames) {
    window.clear();
    return true;
  }
  const size_t from = first * VoiceActivity::kFrame > lead ? first * VoiceActivity::kFrame - lead : 0;
  const size_t to = std::min(window.size(), (last + 1) * VoiceActivity::kFrame + tail);
  window.erase(window.begin() + static_cast<std::ptrdiff_t>(to), window.end());
  window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(from));
  return true;
}

struct Decoded {
  std::string text;
  Result<> outcome;
};

// The queue between the reader and the decoder workers, and the in-order
// committer of their texts. Everything below `mutex_` is guarded by it.
class FileJob {
 public:
  FileJob(const FileWorkerSupply& supply, const FileWindows& windows, size_t workers, FileCores cores,
          const transcript::FormatOptions& format, std::shared_ptr<const transcript::WordCase> wordCase,
          const PartialText& progress)
      : supply_(supply),
        windows_(windows),
        progress_(progress),
        mostWorkers_(std::max<size_t>(workers, 1)),
        cores_(static_cast<int>(std::clamp<size_t>(cores.cores, 1, 1024))),
        mostEach_(kOneThreadEach ? 1 : std::max(1, cores.mostEach)),
        transcript_(format, std::move(wordCase)) {}

  // Reader, before the first window: starts the first worker, whose model,
  // state and detector are then made while the reader reads the window.
  void start();
  // Reader: queues the next window once there is room. False once the job
  // has failed and further audio would be wasted.
  bool submit(std::vector<int16_t> window);
  // Reader: no window follows; returns once every worker has ended.
  void finish();
  // After finish(): the committed text, and the job's own error if it
  // failed.
  Result<> outcome(std::string& text) const;

 private:
  bool worthAnotherLocked() const;
  void startWorkerLocked();
  void failLocked(Error error);
  void work();
  Decoded decode(FileWorker& worker, const std::vector<int16_t>& samples, int threads);
  Decoded decodeWindow(FileWorker& worker, const std::vector<int16_t>& samples, int threads);
  void commitLocked(size_t index, Decoded decoded);
  void reportLocked();

  const FileWorkerSupply& supply_;
  const FileWindows windows_;
  const PartialText& progress_;
  const size_t mostWorkers_;
  const int cores_;
  const int mostEach_;
  std::vector<std::thread> workers_;  // the reader's own

  std::mutex mutex_;
  std::condition_variable changed_;
  struct Window {
    size_t index = 0;
    std::vector<int16_t> samples;
  };
  std::deque<Window> waiting_;
  size_t submitted_ = 0;
  size_t free_ = 0;      // workers loading or waiting for a window
  int held_ = 0;         // the threads of the windows decoding
  size_t running_ = 0;   // workers not yet ended
  bool loadFailed_ = false;
  bool ended_ = false;   // no window follows
  bool failed_ = false;  // stop everything
  std::map<size_t, Decoded> done_;  // decoded, waiting for earlier windows
  size_t next_ = 0;                 // the earliest window not committed
  transcript::Transcript transcript_;
  size_t reported_ = 0;
  Result<> outcome_;  // the first failure, once there is one
};

void FileJob::start() {
  std::lock_guard lock(mutex_);
  if (workers_.empty()) startWorkerLocked();
}

bool FileJob::submit(std::vector<int16_t> window) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || waiting_.size() < mostWorkers_; });
  if (failed_) return false;
  waiting_.push_back({submitted_++, std::move(window)});
  if (worthAnotherLocked()) startWorkerLocked();
  changed_.notify_all();
  return !failed_;
}

// A further worker holds a state of its own, worth its memory only while
// it decodes: so only where a window waits beyond the free workers and a
// core is left beyond what the windows decoding hold and the free workers
// will take, each as many as windowThreads gives it. A worker that would
// only wait for a core would hold its state for nothing.
bool FileJob::worthAnotherLocked() const {
  if (loadFailed_ || workers_.size() >= mostWorkers_) return false;
  if (workers_.empty()) return true;
  if (waiting_.size() <= free_) return false;
  int taken = held_;
  for (size_t i = 0; i < free_; ++i) taken += windowThreads(cores_, taken, mostEach_);
  return windowThreads(cores_, taken, mostEach_) > 0;
}

void FileJob::startWorkerLocked() {
  ++free_;
  ++running_;
  try {
    workers_.emplace_back([this, number = workers_.size() + 1] {
      nameThisThread(("decode-" + std::to_string(number)).c_str());
      work();
    });
  } catch (const std::system_error&) {
    // The workers there are carry on alone; with none, nothing would ever
    // decode the window just queued.
    --free_;
    --running_;
    loadFailed_ = true;
    if (running_ == 0) failLocked(Error{engineFault(std::current_exception())});
  }
}

void FileJob::failLocked(Error error) {
  if (failed_) return;
  outcome_ = std::move(error);
  failed_ = true;
  changed_.notify_all();
}

void FileJob::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

Result<> FileJob::outcome(std::string& text) const {
  text = transcript_.text();
  return outcome_;
}

void FileJob::work() {
  Result<FileWorker> worker = Error{kModelNotLoaded};  // outlives the lock below: freed unlocked
  try {
    worker = supply_();
  } catch (...) {
    worker = Error{engineFault(std::current_exception())};
  }
  std::unique_lock lock(mutex_);
  if (!worker.ok()) {
    loadFailed_ = true;
    --free_;
    // The others carry on; with none left, nothing would ever decode.
    if (--running_ == 0) failLocked(worker.error());
    changed_.notify_all();
    return;
  }
  for (;;) {
    changed_.wait(lock, [&] {
      return failed_ || (ended_ && waiting_.empty()) ||
             (!waiting_.empty() && windowThreads(cores_, held_, mostEach_) > 0);
    });
    if (failed_ || waiting_.empty()) break;
    Window window = std::move(waiting_.front());
    waiting_.pop_front();
    --free_;
    const int threads = windowThreads(cores_, held_, mostEach_);
    held_ += threads;
    changed_.notify_all();
    lock.unlock();
    Decoded decoded = decode(*worker, window.samples, threads);
    lock.lock();
    held_ -= threads;
    ++free_;
    commitLocked(window.index, std::move(decoded));
    changed_.notify_all();
  }
  --free_;
  --running_;
}

// Whatever the engine throws fails the window, as an error of its own
// would: the windows before it stay, and the job ends in order.
Decoded FileJob::decode(FileWorker& worker, const std::vector<int16_t>& samples, int threads) {
  try {
    return decodeWindow(worker, samples, threads);
  } catch (...) {
    return {"", Error{engineFault(std::current_exception())}};
  }
}

Decoded FileJob::decodeWindow(FileWorker& worker, const std::vector<int16_t>& samples, int threads) {
  std::vector<float> window(samples.size());
  std::transform(samples.begin(), samples.end(), window.begin(),
                 [](int16_t sample) { return static_cast<float>(sample) / 32768.0f; });
  if (!speechOf(*worker.voice, windows_, window)) return {"", Error{kDecoderFailure}};
  if (window.empty()) return {"", {}};
  Result<std::string> text = worker.decoder->fileWindow(window, threads);
  if (!text.ok()) return {"", text.error()};
  return {std::move(*text), {}};
}

void FileJob::commitLocked(size_t index, Decoded decoded) {
  done_.emplace(index, std::move(decoded));
  for (auto first = done_.begin(); first != done_.end() && first->first == next_;
       first = done_.erase(first)) {
    if (!first->second.outcome.ok()) {
      // Later windows cannot be joined across the gap: what came before stays.
      failLocked(first->second.outcome.error());
      return;
    }
    transcript_.commit(first->second.text);
    ++next_;
    // Judged window by window, so that which reports a host gets follows
    // the text alone, not which windows a busy machine finished together.
    reportLocked();
  }
}

void FileJob::reportLocked() {
  if (!progress_) return;
  const std::string text = transcript_.text();
  if (text.empty() || static_cast<double>(text.size()) < static_cast<double>(reported_) * kReportGrowth)
    return;
  reported_ = text.size();
  progress_(text);
}

}  // namespace

size_t decoderCount(size_t cores) { return std::clamp<size_t>(cores, 1, kMostDecoders); }

size_t usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

Result<> recognizeFile(const FileWorkerSupply& supply, const FileWindows& windows, size_t workers, sound::AudioSource& source,
                       const transcript::FormatOptions& format,
                       std::shared_ptr<const transcript::WordCase> wordCase, const PartialText& progress,
                       std::string& text, FileCores cores) {
  FileJob job(supply, windows, workers, cores, format, std::move(wordCase), progress);
  job.start();
  sound::PauseCutter cutter(windows.seconds);
  std::vector<int16_t> block;
  bool wanted = true;
  Result<> read;
  while (wanted) {
    read = source.next(block);
    if (!read.ok() || block.empty()) break;
    cutter.append(block);
    for (auto window = cutter.take(); wanted && window; window = cutter.take())
      wanted = job.submit(std::move(*window));
  }
  if (wanted) {
    if (auto rest = cutter.finish()) job.submit(std::move(*rest));
  }
  job.finish();
  if (Result<> decoded = job.outcome(text); !decoded.ok()) return decoded;
  return read;
}

}  // namespace platform::whisper
