/*
 * Passes audio chunks between threads under one mutex; both senders notify after releasing it, so
 * the woken thread need not wait for it.
 */
#include "platform/sound/audio-handoff.h"

namespace platform::sound {

void AudioHandoff::push(AudioChunk chunk) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.push_back(std::move(chunk));
  }
  changed_.notify_one();
}

void AudioHandoff::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  endSignal_ = true;
  changed_.notify_one();
}

bool AudioHandoff::take(std::vector<AudioChunk>& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_ || !pending_.empty(); });
  // Hands the emptied `out` back as the new list, so its capacity is reused.
  out.swap(pending_);
  return !out.empty();
}

}  // namespace platform::sound
