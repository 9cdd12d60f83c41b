// What the live and the file loop share: the decoder and detector a loop
// works with, how text leaves it, and how little speech is worth decoding.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/whisper/decode.h"
#include "platform/whisper/voice-activity.h"

namespace platform::whisper {

// Speech shorter than this (a click, a cough's onset) is not decoded:
// Whisper would guess a word for it.
inline constexpr double kShortestSpeechSeconds = 0.2;

// Called with the whole formatted text each time it changes before the end.
using PartialText = std::function<void(const std::string& text)>;

// What one loop, or one file worker, decodes with.
struct Worker {
  Decoder decoder;
  std::unique_ptr<VoiceActivity> voice;
};
// Makes a worker, or the error when none can be made. Called on the thread
// that will use it.
using WorkerSupply = std::function<Result<Worker>()>;

}  // namespace platform::whisper
