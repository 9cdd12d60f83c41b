// The TDT transducer's two small networks, step by step: the prediction
// network (an LSTM over the tokens written so far) and the joint network,
// which scores every token and every duration for one encoder frame.
//
// Both run as small ggml graphs built once per state and computed again for
// each step on one thread: a step multiplies a few matrices by one vector,
// which more threads would only slow down.
#pragma once

#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/model.h"

namespace platform::parakeet {

// What the prediction network has read: the LSTM's state and its output
// through the projection (the joint's decoder side).
struct Prediction {
  std::vector<float> hidden;  // layers x predHidden
  std::vector<float> cell;    // layers x predHidden
  std::vector<float> output;  // predHidden
};

// One worker's prediction and joint networks. Used by one thread at a time.
class Transducer {
 public:
  explicit Transducer(ModelPtr model);
  ~Transducer();
  Transducer(const Transducer&) = delete;
  Transducer& operator=(const Transducer&) = delete;

  // The state before any token: the blank read from a zero state, as the
  // model was trained to start.
  Result<Prediction> start();
  // `before` having read `token`.
  Result<Prediction> next(const Prediction& before, int token);
  // The joint's scores for encoder frame `frame` (predHidden values) and
  // `prediction`: vocab token logits, then one per duration.
  Result<std::vector<float>> joint(const float* frame, const Prediction& prediction);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::parakeet
