// What whisper.cpp and ggml say while they work, and what a task reports
// when they fail.
//
// Both libraries log to standard error, which the tool keeps empty; their
// failures come back as return values, which is all the tool acts on, so
// their log is simply turned off.
#pragma once

#include <exception>
#include <string>

namespace platform::whisper {

// What a task reports when the engine fails mid-decoding. A text, not an
// Error: detached worker threads report it, possibly while the process
// exits and static objects go away.
inline constexpr const char* kDecoderFailure = "The speech recognizer failed while decoding the audio.";
// What a task reports when the model file passed the start-up check but
// whisper.cpp would not load it.
// What an engine thread threw, as the host reads it: running out of memory,
// a thread the system would not start, or any other fault of the engine.
std::string engineFault(const std::exception_ptr& thrown);

inline constexpr const char* kModelNotLoaded = "The speech recognizer\u2019s model could not be loaded.";

// Turns both libraries' logging off for the process. Idempotent,
// thread-safe; call before the first model is read.
void silenceEngineLog();

}  // namespace platform::whisper
