#include "platform/whisper/live-revision.h"

#include <pthread.h>
#include <sched.h>

#include "platform/dispatch.h"
#include "platform/whisper/engine-log.h"
#include "platform/whisper/words.h"

namespace platform::whisper {

std::vector<std::string> finalPieces(const std::vector<std::string>& segments, const std::vector<size_t>& firsts,
                                     const Revisions& revised) {
  std::vector<std::string> pieces;
  size_t next = 0;  // the first segment not yet placed
  for (size_t w = 0; w < firsts.size(); ++w) {
    const size_t end = w + 1 < firsts.size() ? firsts[w + 1] : segments.size();
    // Segments before the first window, if any, stand as they are.
    for (; next < firsts[w] && next < segments.size(); ++next) pieces.push_back(segments[next]);
    const auto found = revised.find(firsts[w]);
    if (found != revised.end() && found->second.last < end) {
      size_t said = 0;
      for (size_t s = firsts[w]; s <= found->second.last; ++s) said += wordsOf(segments[s]).size();
      if (static_cast<double>(wordsOf(found->second.text).size()) >= kKeptWords * static_cast<double>(said)) {
        pieces.push_back(found->second.text);
        next = found->second.last + 1;
      }
    }
    for (; next < end && next < segments.size(); ++next) pieces.push_back(segments[next]);
  }
  for (; next < segments.size(); ++next) pieces.push_back(segments[next]);
  return pieces;
}

// One thread, the revision takes what the partials leave, a core at most,
// and it waits between its steps while the live decoder decodes.
DecodeSettings Reviser::givingWay(DecodeSettings settings) {
  settings.threads = 1;
  settings.between = [this] {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_ || giveUp_; });
  };
  return settings;
}

Reviser::Reviser(const Decoder& decoder)
    : decoder_{decoder.model, nullptr, givingWay(decoder.settings)}, thread_([this] { run(); }) {}

Reviser::~Reviser() { finish(); }

void Reviser::offer(size_t first, size_t last, std::vector<float> audio) {
  std::lock_guard lock(mutex_);
  if (ending_) return;
  // A longer offer of the same window makes the shorter one not yet begun
  // worthless; a new window's offer waits behind the last of the one before.
  if (!waiting_.empty() && waiting_.back().first == first) waiting_.pop_back();
  waiting_.push_back(Offer{first, last, std::move(audio)});
  changed_.notify_all();
}

void Reviser::liveDecoding(bool busy) {
  std::lock_guard lock(mutex_);
  held_ = busy;
  changed_.notify_all();
}

Revisions Reviser::finish(bool giveUp) {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    if (giveUp) {
      giveUp_ = true;
      waiting_.clear();
    }
    changed_.notify_all();
  }
  // Idle-only, the thread may wait long for a core to see that it gives up
  // on a machine that other work keeps busy, and the host waits for the
  // final meanwhile: where the system lets a process lift its own thread
  // back to the normal class (a privileged one, or RLIMIT_NICE), it is; if
  // not, it ends at its next check as soon as it gets a core.
  if (!thread_.joinable()) return revised_;
  if (giveUp) {
    const sched_param none{};
    (void)pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &none);
  }
  thread_.join();
  std::lock_guard lock(mutex_);
  return revised_;
}

void Reviser::run() {
  nameThisThread("revise");
  // Only where the revision can keep off the partials' cores: a thread at
  // the normal priority would slow every partial while it decodes.
  // Where it cannot, no offer is kept: they would pile up for the whole
  // dictation.
  const sched_param none{};
  const bool idleOnly = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
  std::unique_lock lock(mutex_);
  if (!idleOnly) {
    ending_ = true;
    waiting_.clear();
    return;
  }
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty() || giveUp_) break;
    Offer offer = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    revise(std::move(offer));
    lock.lock();
  }
}

// A revision that fails or is given up leaves its segments their own text,
// which the final has anyway: nothing is lost, and nothing to report.
void Reviser::revise(Offer offer) {
  Result<std::string> text = std::string();
  try {
    text = decoder_.run(offer.audio, Pass::kFile, &giveUp_);
  } catch (...) {
    text = Error{kDecoderFailure};
  }
  // Made fresh for each window anyway: between windows it would only hold
  // memory.
  decoder_.state.reset();
  if (!text.ok() || giveUp_) return;
  std::lock_guard lock(mutex_);
  auto [revised, made] = revised_.try_emplace(offer.first);
  if (made || offer.last >= revised->second.last) revised->second = Revised{offer.last, std::move(*text)};
}

}  // namespace platform::whisper
