// Cuts a long recording into windows at pauses, so that windows can be
// decoded on several decoders at once and their texts joined in order.
//
// A window is handed out once the engine's window length of audio is
// buffered: it ends in the middle of the last stretch of kCutPauseSeconds
// after its first kShortestSeconds that is about as quiet as the quietest. Read speech
// pauses between phrases every few seconds, so that stretch is a pause
// whenever the speaker made one; cutting in its middle leaves each side
// enough silence for the decoder's own speech detection. Audio shorter than
// a window stays one window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::sound {

class PauseCutter {
 public:
  // Windows of at most `windowSeconds`, which the engine chooses (Whisper
  // reads 30 s at once; Parakeet attends over all it is given).
  explicit PauseCutter(double windowSeconds);

  // Samples of 16 kHz audio, in order.
  void append(const std::vector<int16_t>& samples);
  // The next whole window, once there is one.
  std::optional<std::vector<int16_t>> take();
  // At the end of the audio: what is left, unless nothing is.
  std::optional<std::vector<int16_t>> finish();

 private:
  size_t window_;  // samples
  std::vector<int16_t> pending_;
};

}  // namespace platform::sound
