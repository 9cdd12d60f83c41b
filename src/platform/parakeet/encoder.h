// The FastConformer encoder as one ggml graph: the 8x convolutional
// subsampling, the conformer blocks (half-step feed-forward, self-attention
// with relative positions, the convolution module, half-step feed-forward,
// layer norm), and the projection into the joint network's width.
//
// The graph is built for the window's length each time (building it costs
// microseconds against the encoder's hundreds of milliseconds) and its
// intermediate tensors live in one buffer per state, reused from window to
// window and grown only for a longer one, so a worker's memory follows its
// longest window, not the number of windows.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/model.h"

namespace platform::parakeet {

// The encoder's frames for `featureFrames` feature frames: each of the
// three stride-2 convolutions maps n to (n - 1) / 2 + 1 (kernel 3, padding 1).
int encoderFrames(int featureFrames);

// What the encoder gives for a window.
struct Encoded {
  int frames = 0;
  std::vector<float> projected;  // frames x predHidden, row-major: the joint's encoder side
  std::vector<float> hidden;     // frames x hidden, the blocks' output; filled only when asked
};

// One worker's encoder: its compute backend and intermediate buffer. Used
// by one thread at a time.
class EncoderState {
 public:
  EncoderState();
  ~EncoderState();
  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;

  // Encodes `frames` rows of `mels` features on `threads` threads; with
  // `keepHidden`, Encoded::hidden too (for the reference tests). An error
  // when ggml could not allocate, or when `cancel` (may be null) was set
  // while it ran.
  Result<Encoded> encode(const Model& model, const float* features, int frames, int threads,
                         const std::atomic<bool>* cancel = nullptr, bool keepHidden = false);

  // Encoder frames the subsampling makes at a time (encoder.cpp,
  // subsample); kStretch unless a test asks for others.
  static constexpr int kStretch = 100;
  void setStretch(int frames) { stretch_ = frames < 1 ? 1 : frames; }

 private:
  int stretch_ = kStretch;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::parakeet
