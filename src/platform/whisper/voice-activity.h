// Where there is speech: Silero's voice-activity network, as whisper.cpp
// runs it, over 32 ms frames of 16 kHz audio. Knows nothing of Whisper's
// decoding; the live and file loops ask it which audio is worth decoding, so
// that silence, hum, clicks and steady noise never reach the decoder (which
// writes words for them: "Thank you.", "you").
#pragma once

#include <cstddef>
#include <cstdint>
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

// The microphone's blocks judged frame by frame, as both live loops read
// them: each whole frame with its speech probability, in order; a tail
// shorter than a frame waits for the next block.
class JudgedStream {
 public:
  explicit JudgedStream(VoiceActivity& voice) : voice_(voice) {}

  // Appends `block` and calls `frame(samples, probability)` for each frame it
  // completes (VoiceActivity::kFrame samples). `detectorFailure` when the
  // detector failed; otherwise `frame`'s first error, or success.
  template <class Frame>
  Result<> feed(const std::vector<int16_t>& block, Frame&& frame, const Error& detectorFailure) {
    for (int16_t sample : block) unjudged_.push_back(static_cast<float>(sample) / 32768.0f);
    probabilities_.clear();
    if (!voice_.append(unjudged_.data() + judgedUpTo_, unjudged_.size() - judgedUpTo_, probabilities_))
      return detectorFailure;
    judgedUpTo_ = unjudged_.size();
    size_t at = 0;
    for (float probability : probabilities_) {
      if (Result<> framed = frame(unjudged_.data() + at, probability); !framed.ok()) return framed;
      at += VoiceActivity::kFrame;
    }
    unjudged_.erase(unjudged_.begin(), unjudged_.begin() + static_cast<std::ptrdiff_t>(at));
    judgedUpTo_ -= at;
    return {};
  }

  // The audio too short yet to judge.
  const std::vector<float>& rest() const { return unjudged_; }

 private:
  VoiceActivity& voice_;
  std::vector<float> unjudged_;  // audio whose frames the detector has not judged
  size_t judgedUpTo_ = 0;        // of unjudged_: handed to the detector already
  std::vector<float> probabilities_;
};

}  // namespace platform::whisper
