#include "platform/whisper/requests.h"

namespace platform::whisper {

void RequestState::record(const std::function<void(RequestOptions&)>& change) {
  std::lock_guard lock(mutex_);
  change(options_);
}

RequestOptions RequestState::options() {
  std::lock_guard lock(mutex_);
  return options_;
}

// Audio thread. Keeps channel 0 only: a microphone's channels carry the same
// voice, and mixing them risks cancelling out-of-phase pairs for nothing.
// The copy is the one allocation here; the hand-off itself never waits on
// the decoder.
void LiveRequest::appendAudioPCMBuffer(const PcmBuffer& buffer) {
  if (buffer.floatChannelData == nullptr || buffer.format.channelCount == 0) return;
  const float* channel = buffer.floatChannelData[0];
  if (channel == nullptr || buffer.frameLength == 0) return;
  handoff_->push({std::vector<float>(channel, channel + buffer.frameLength), buffer.format.sampleRate});
}

}  // namespace platform::whisper
