// Where there is speech: Silero's voice-activity network, as whisper.cpp
// runs it, over 32 ms frames of 16 kHz audio. Knows nothing of Whisper's
// decoding; the live and file loops ask it which audio is worth decoding, so
// that silence, hum, clicks and steady noise never reach the decoder (which
// writes words for them: "Thank you.", "you").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

struct whisper_vad_context;

namespace platform::whisper {

class VoiceActivity {
 public:
  // Samples per frame the probabilities stand for.
  static constexpr size_t kFrame = 512;
  // A frame above this holds speech.
  static constexpr float kSpeech = 0.5f;

  // Reads the network (about 1 MB, a few milliseconds). An error when it
  // cannot be read.
  static Result<std::unique_ptr<VoiceActivity>> open(const std::string& path);
  ~VoiceActivity();
  VoiceActivity(const VoiceActivity&) = delete;
  VoiceActivity& operator=(const VoiceActivity&) = delete;

  // Appends audio and the speech probability of every frame it completes,
  // in order; a tail shorter than a frame waits for the next call. The
  // network keeps its memory across calls (a stream). False when the engine
  // failed.
  bool append(const float* samples, size_t count, std::vector<float>& probabilities);
  // Forgets the stream: the next call starts a new one.
  void reset();

 private:
  explicit VoiceActivity(whisper_vad_context* context) : context_(context) {}

  whisper_vad_context* context_;
  std::vector<float> pending_;  // less than a frame
};

}  // namespace platform::whisper
