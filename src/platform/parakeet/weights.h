// The model's tensors in memory, read from its GGUF into ggml backend
// buffers: the 4-bit matrices into the CPU backend's repacked layout, where
// the processor has kernels for it (AVX2: blocks of eight rows interleaved,
// multiplied by eight columns at once), everything else as stored.
//
// Repacking is why the weights are not simply the file's bytes: the
// interleaved 4-bit matrices multiply in well under half the time of the
// same matrices in plain 8-bit blocks, which is most of the encoder's time.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/error.h"

struct ggml_context;
struct ggml_tensor;
struct gguf_context;
struct ggml_backend_buffer;

namespace platform::parakeet {

struct Weights {
  ggml_context* plain = nullptr;   // tensors as stored
  ggml_context* packed = nullptr;  // tensors in the repacked layout
  ggml_backend_buffer* plainBuffer = nullptr;
  ggml_backend_buffer* packedBuffer = nullptr;
  std::unordered_map<std::string, ggml_tensor*> byName;

  Weights() = default;
  Weights(const Weights&) = delete;
  Weights& operator=(const Weights&) = delete;
  ~Weights();
};

// Reads every tensor that `file` describes (its header read with no_alloc,
// into `meta`) from `path` into `out`. An error when memory cannot be had
// or the file cannot be read whole.
Result<> readWeights(const std::string& path, gguf_context* file, ggml_context* meta, Weights& out);

}  // namespace platform::parakeet
