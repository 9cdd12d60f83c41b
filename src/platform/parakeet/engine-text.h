// What a Parakeet task reports when the engine fails.
#pragma once

namespace platform::parakeet {

// The model file passed the start-up check but could not be read whole.
inline constexpr const char* kModelNotLoaded = "The speech recognizer\u2019s model could not be loaded.";
// ggml failed mid-decoding (no memory for a graph).
inline constexpr const char* kDecoderFailure = "The speech recognizer failed while decoding the audio.";

}  // namespace platform::parakeet
