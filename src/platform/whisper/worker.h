// What the live and the file loop share: the decoder and detector a loop
// works with, how text leaves it, and how little speech is worth decoding.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What a file's loop asks of an engine, whichever it is: one window's text.
// Each file worker owns one, used by that worker's thread alone.
class WindowDecoder {
 public:
  virtual ~WindowDecoder() = default;
  // The text of one window of speech (16 kHz mono, cut to its speech), as
  // the engine writes it, decoded on `threads` threads; an error when the
  // engine failed.
  virtual Result<std::string> fileWindow(const std::vector<float>& samples, int threads) = 0;
};

// What one file worker decodes with: an engine's window decoder and a
// detector of its own.
struct FileWorker {
  std::unique_ptr<WindowDecoder> decoder;
  std::unique_ptr<VoiceActivity> voice;
};
using FileWorkerSupply = std::function<Result<FileWorker>()>;

// Whisper's decoder as a file worker's: each window decoded as Pass::kFile.
std::unique_ptr<WindowDecoder> fileDecoder(Decoder decoder);

}  // namespace platform::whisper
