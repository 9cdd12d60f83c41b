// Recognition of a whole file on every core, up to four.
//
// The reader (the calling thread) cuts the file's audio into windows at
// pauses (pause-cutter.h), at most 28 s each, inside the 30 s that
// Whisper reads at once, and queues them; decoder workers take them in turn
// and their texts are committed in the file's order, however the workers
// finish. Every worker decodes with the one model of the process and a
// state of its own, so a further worker costs its caches (a few megabytes
// for the tiny model), not another model.
//
// A window goes to the decoder only as far as it holds speech: the voice
// activity detector finds its first and last speech frames, and the window
// is cut to them with a margin; one without speech gives no text, so
// silence, hum and noise are never decoded.
//
// Workers start only when they would have work: the first with the first
// window, each further one when more than one window waits beyond the free
// workers. Each worker decodes on one thread (decode.h), but for a file that
// is one window (read to its end before it is queued): nothing else would
// use the other cores, so it takes the cores the machine leaves free
// (SpareCores, judged on a tenth of a second). whisper.cpp gives the same
// text on any number of threads, so the text does not follow the load.
// librivox's five short clips took 7.0 s instead of 11.0 s on two idle
// cores, and 11.4 s with the other core busy (one thread, and the wait).
// The queue holds at most one window per worker, so memory does not grow
// with the file's length.
//
// Progress: the text so far (the committed windows) is reported each time
// it has grown by a fifth since the last report. The reports are geometric
// in size, so all of them together stay within six times the final text
// however long the file, while a host still sees the text grow; one report
// per window would make the output grow with the square of the length.
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/sound/audio-source.h"
#include "platform/transcript/transcript.h"
#include "platform/whisper/worker.h"

namespace platform::whisper {

// The most workers one file gets, however many cores there are: each
// further one holds a decoding state of its own (tens of megabytes), and
// past four the reader rarely keeps more windows waiting.
inline constexpr size_t kMostDecoders = 4;

// How many workers a file may use on `cores` usable processors: one per
// core, at least one, at most kMostDecoders.
size_t decoderCount(size_t cores);

// The processors this process may run on (its affinity, not the machine's).
size_t usableCores();


// Runs on the task's worker thread, with up to `workers` decoder workers
// (decoderCount(usableCores()) for a task). The text does not depend on how
// many there are nor on which of them decodes which window. `text`
// receives the committed text:
// all of it on success; after an error, the text of the windows before the
// failure, so that it is not lost. `progress` (may be empty) is called on a
// worker thread.
Result<> recognizeFile(const FileWorkerSupply& supply, size_t workers, sound::AudioSource& source,
                       const transcript::FormatOptions& format,
                       std::shared_ptr<const transcript::WordCase> wordCase, const PartialText& progress,
                       std::string& text);

}  // namespace platform::whisper
