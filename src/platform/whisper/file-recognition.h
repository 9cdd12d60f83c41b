// Recognition of a whole file on every core.
//
// The reader (the calling thread) cuts the file's audio into windows at
// pauses (pause-cutter.h), each at most the engine's window length, and
// queues them; decoder workers take them in turn
// and their texts are committed in the file's order, however the workers
// finish. Every worker decodes with the one model of the process and a
// state of its own, so a further worker costs its caches and compute
// buffers, not another model.
//
// A window goes to the decoder only as far as it holds speech: the voice
// activity detector finds its first and last speech frames, and the window
// is cut to them with a margin; one without speech gives no text, so
// silence, hum and noise are never decoded.
//
// The cores are shared by the windows decoding at once: each decoding
// takes the cores the others leave (windowThreads, spare-cores.h), judged
// as it starts, and a window waits while they hold every core. The
// machine's other load is not judged, as whisper-cli does not judge it: the
// kernel counts a core's time in hundredths of a second, and a judgement
// that a short file could wait for (a tenth of a second from the process'
// start) cost librivox's five clips 1.11 times the wall on two idle cores;
// on a core another process holds, ggml's barriers spin (spare-cores.h),
// for whisper-cli as for the tool. So a short
// file's one window, and a long file's windows on up to four cores, decode
// one at a time on every core, as whisper-cli decodes; windows go side by
// side only on cores that one decoding leaves idle. Side by side, on a
// thread each, the windows of a ten-minute file decoded on two cores in 0.91
// of whisper-cli's wall, but each held a decoding state of its own, and a
// state costs more than the model (tiny.en: some 140 MiB, against 43): the
// process peaked at 1.44 times whisper-cli's memory. One at a time it peaks
// at 0.81 times, and takes 1.19 times the wall: what each window does on one
// thread (its fresh state, the detector) leaves the other core idle, and the
// windows cut at pauses are more than whisper-cli's 30 s ones. whisper.cpp
// gives the same text on any number of threads, so the text does not
// follow the cores.
//
// Workers start only when they would have work: the first as the file
// starts (its state and detector are made while the reader reads the first
// window, a few hundredths of a second of a short file), each further one
// when a window waits and a core is free beyond
// what the free workers will take, and never more than the cores hold when
// each decoding takes the most it may (one on up to four cores). Each
// worker's state is made on its own thread as it starts, so memory holds
// one state per window decoding at once.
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
#include "platform/spare-cores.h"
#include "platform/sound/audio-source.h"
#include "platform/transcript/transcript.h"
#include "platform/whisper/worker.h"

namespace platform::whisper {

// How an engine's files are cut: windows of at most `seconds`, each
// decoded from `leadSeconds` before its first speech frame to `tailSeconds`
// after its last.
struct FileWindows {
  double seconds = 28;
  double leadSeconds = 0.3;
  double tailSeconds = 0.5;
};

// Whisper's: its own 30 s, less a margin. A window is encoded over 30 s
// whatever its length, so fewer, longer windows cost less (a 10-minute file
// took 46 s on two cores in place of 66 s at 20 s), and each sentence is
// decoded with more of the speech around it (dictations got fewer words
// wrong: 121 against 142 in four languages, 29 against 35 in English).
// Buffered, 28 s is 896 kB. Whisper reads a word cut at a window's edge as
// another word, and the detector's frames are 32 ms coarse: the margins.
inline constexpr FileWindows kFileWindows{28, 0.3, 0.5};

// The most workers one file gets, however many cores there are: each
// further one holds a decoding state of its own, and past four the reader
// rarely keeps more windows waiting.
inline constexpr size_t kMostDecoders = 4;

// How many workers a file may use on `cores` usable processors: one per
// core, at least one, at most kMostDecoders.
size_t decoderCount(size_t cores);

// The processors this process may run on (its affinity, not the machine's).
size_t usableCores();

// The cores a file's windows share, and the most that one of them takes
// (one under ThreadSanitizer, whatever is asked).
struct FileCores {
  size_t cores = usableCores();
  int mostEach = kMostDecodeThreads;
};

// Runs on the task's worker thread, with up to `workers` decoder workers
// (decoderCount(usableCores()) for a task) on `cores`, in the engine's
// `windows`. The text does not
// depend on how many there are, on which of them decodes which window nor
// on its threads. `text`
// receives the committed text:
// all of it on success; after an error, the text of the windows before the
// failure, so that it is not lost. `progress` (may be empty) is called on a
// worker thread.
Result<> recognizeFile(const FileWorkerSupply& supply, const FileWindows& windows, size_t workers, sound::AudioSource& source,
                       const transcript::FormatOptions& format,
                       std::shared_ptr<const transcript::WordCase> wordCase, const PartialText& progress,
                       std::string& text, FileCores cores = {});

}  // namespace platform::whisper
