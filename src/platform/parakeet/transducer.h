// The TDT transducer's two small networks, step by step: the prediction
// network (an LSTM over the tokens written so far) and the joint network,
// which scores every token and every duration for one encoder frame.
//
// Both run as small ggml graphs on one thread: a step multiplies a few
// matrices by a handful of vectors, which more threads would only slow
// down. The graphs take several hypotheses at once (a beam's), because a
// step's cost is reading the matrices: four vectors cost little more than
// one. A graph is built once per batch size and state, and kept.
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
  // The most hypotheses one call takes.
  static constexpr size_t kMostAtOnce = 8;

  explicit Transducer(ModelPtr model);
  ~Transducer();
  Transducer(const Transducer&) = delete;
  Transducer& operator=(const Transducer&) = delete;

  // The state before any token: the blank read from a zero state, as the
  // model was trained to start.
  Result<Prediction> start();
  // `before` having read `token`.
  Result<Prediction> next(const Prediction& before, int token);
  // Each of `before` having read its token of `tokens` (at most kMostAtOnce).
  Result<std::vector<Prediction>> next(const std::vector<const Prediction*>& before, const std::vector<int>& tokens);
  // The joint's scores for encoder frame `frame` (predHidden values) and
  // `prediction`: vocab token logits, then one per duration.
  Result<std::vector<float>> joint(const float* frame, const Prediction& prediction);
  // The same for each pair of `frames` and `predictions` (at most
  // kMostAtOnce), one row of scores each, in order.
  Result<std::vector<std::vector<float>>> joint(const std::vector<const float*>& frames,
                                                const std::vector<const Prediction*>& predictions);

 private:
  struct Graphs;
  Graphs* graphsFor(size_t count);

  ModelPtr model_;
  std::vector<std::unique_ptr<Graphs>> graphs_;  // by batch size - 1
};

}  // namespace platform::parakeet
