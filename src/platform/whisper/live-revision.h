// Live text that stays, read again over longer windows while the speaker
// goes on.
//
// A live segment ends at the speaker's pause, and in English at a breath
// once it has lasted a few seconds, so its final pass hears a sentence or
// less. Whisper hears a short window worse than a long one: on twelve
// minute-long English dictations the segments' texts got 45 words wrong
// where a file's windows of up to 28 s got 29 ("as they look back" for "is
// the update", "there are" for "dear"). So the committed segments are
// gathered into windows of at most kLongestSeconds, cut where a segment
// ended, and each window is decoded again as a file's window is
// (Pass::kFile), on a thread of its own that gives way to the live
// decoder: it waits between its steps while a partial or a segment's final
// pass decodes, and runs only on a core that nothing else wants
// (SCHED_IDLE). Beside the partials, even at the idle class, its 30 s
// encoding doubled their lag (the cores' caches and memory are shared);
// waiting, it takes only the time they leave, the speaker's pauses most.
//
// A window grows by a segment at each commit and is offered again; an
// offer not yet begun gives way to the longer one. Once the audio ends, a
// revision still running is given up: the host's final does not wait for
// it, and the segments it would have covered keep their own text. So the
// final text is each window's revision, where there is one, followed by
// the text of its segments that came after that revision was offered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/whisper/decode.h"

namespace platform::whisper {

// A window's text read again: up to its segment `last`.
struct Revised {
  size_t last = 0;
  std::string text;
};
// By the window's first segment.
using Revisions = std::map<size_t, Revised>;

// The final text's pieces, in order: `segments` are the committed
// segments' own texts, `firsts` the first segment of each window (from 0,
// rising). A revision stands for its segments when it kept at least
// kKeptWords of their words: whisper.cpp's plain pass now and then ends a
// window's text sentences early, and a segment's words must not be lost.
inline constexpr double kKeptWords = 0.8;
std::vector<std::string> finalPieces(const std::vector<std::string>& segments, const std::vector<size_t>& firsts,
                                     const Revisions& revised);

class Reviser {
 public:
  // Decodes with `decoder`'s model and settings, one thread, on a state of
  // its own (made for each window, as a file's windows are).
  explicit Reviser(const Decoder& decoder);
  ~Reviser();
  Reviser(const Reviser&) = delete;
  Reviser& operator=(const Reviser&) = delete;

  // The window opening at segment `first` now holds segments up to `last`,
  // and `audio` is its sound, to the end of `last`.
  void offer(size_t first, size_t last, std::vector<float> audio);

  // The live decoder starts (`busy`) or ends a decoding: meanwhile the
  // revision waits at its next step.
  void liveDecoding(bool busy);

  // Ends the thread and gives the revisions done. `giveUp`: the decoding
  // that runs is abandoned and offers not begun are dropped; otherwise every
  // offer is decoded first.
  Revisions finish(bool giveUp = true);

 private:
  struct Offer {
    size_t first = 0, last = 0;
    std::vector<float> audio;
  };
  DecodeSettings givingWay(DecodeSettings settings);
  void run();
  void revise(Offer offer);

  Decoder decoder_;  // the thread's alone
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Offer> waiting_;
  Revisions revised_;
  bool ending_ = false;
  bool held_ = false;  // the live decoder decodes
  std::atomic<bool> giveUp_{false};
  std::thread thread_;
};

}  // namespace platform::whisper
