#include "platform/whisper/voice-activity.h"

#include <whisper.h>

#include "platform/whisper/engine-log.h"
#include "platform/whisper/model-file.h"

namespace platform::whisper {

Result<std::unique_ptr<VoiceActivity>> VoiceActivity::open(const std::string& path) {
  silenceEngineLog();
  // whisper.cpp trusts the sizes a file states and aborts the process on
  // those it cannot build a network from.
  if (!checkVoiceActivityFile(path).ok()) return Error{kModelNotLoaded};
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;  // a frame's network is far too small to share out
  params.use_gpu = false;
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(path.c_str(), params);
  if (context == nullptr) return Error{kModelNotLoaded};
  // whisper.cpp leaves the network's memory as the allocator hands it over:
  // a stream must start from a cleared one.
  whisper_vad_reset_state(context);
  return std::unique_ptr<VoiceActivity>(new VoiceActivity(context));
}

VoiceActivity::~VoiceActivity() { whisper_vad_free(context_); }

bool VoiceActivity::append(const float* samples, size_t count, std::vector<float>& probabilities) {
  pending_.insert(pending_.end(), samples, samples + count);
  const size_t whole = pending_.size() / kFrame * kFrame;
  if (whole == 0) return true;
  if (!whisper_vad_detect_speech_no_reset(context_, pending_.data(), static_cast<int>(whole))) return false;
  const float* frames = whisper_vad_probs(context_);
  probabilities.insert(probabilities.end(), frames, frames + whisper_vad_n_probs(context_));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return true;
}

void VoiceActivity::reset() {
  whisper_vad_reset_state(context_);
  pending_.clear();
}

}  // namespace platform::whisper
