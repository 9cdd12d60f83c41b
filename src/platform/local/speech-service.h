// The local speech service: Parakeet TDT (our engine on ggml) for the 25
// languages it speaks and Whisper (run by whisper.cpp) for the rest, with
// the converted models under a model root.
//
// What the service does with the contract's freedoms:
// - Locales: a locale whose language a model speaks has a recognizer,
//   decoding with that language fixed (model-file.h); any other has none.
//   A model that is missing, unreadable or visibly damaged gives a
//   recognizer that is not available; one whisper.cpp refuses as it reads
//   it fails the task (engine-log.h, kModelNotLoaded).
// - Engines: files in Parakeet's languages (parakeet/languages.h) are
//   decoded by Parakeet when its model is installed, and so is live text
//   in all of them but English (parakeet::hearsLive), which stays on
//   Whisper's English model. Without the Parakeet model those languages are
//   Whisper's, as other languages fall back to English without the
//   multilingual model; a Parakeet model that is there but damaged makes
//   the recognizer unavailable.
// - The first recognizer for a model starts reading it in the background;
//   the model is read once per process and shared by every task and worker
//   (model.h). Each task decodes on a worker thread of its own and delivers
//   on the main queue.
// - Authorization is granted at once: nothing leaves the machine, so the
//   on-device option changes nothing.
// - Partial results default to on for both request kinds, then one final
//   result or one error. A live task reports each time the text changes
//   (live-recognition.h); a file task each time the text has grown by a
//   fifth (file-recognition.h), so that its output stays linear in the
//   file's length.
// - Live audio: channel 0 of each float buffer, at the buffer's own rate;
//   buffers without float data are ignored. Files: every channel mixed down
//   to their mean, read through libsndfile; a pipe or FIFO with a bounded
//   look-back window (pipe-input.h). Both resampled to 16 kHz with libsoxr.
// - Only audio the voice-activity detector finds speech in is decoded.
// - Contextual strings are Whisper's prompt (decode.h) and bias Parakeet's
//   search (parakeet/bias.h), and set the casing of the words that match
//   them (transcript.h).
// - Punctuation: Whisper's own; for English also the written form of
//   numbers, amounts, times and dictated marks (transcript.h).
#pragma once

#include <memory>
#include <string>

#include "platform/speech.h"

namespace platform::local {

// Cheap to call: no model is read here.
std::unique_ptr<SpeechService> makeSpeechService(std::string modelRoot);

}  // namespace platform::local
