// Live text replayed from a file: the recording goes through the live
// recognition loop the tool runs for the locale (Parakeet's where its model
// is under MODEL_ROOT and hears the language live, else Whisper's) as a
// microphone would deliver it, and every partial text is printed with the
// audio time at which it was produced.
//
// Audio time runs on two clocks at once. While the loop waits for audio it
// gets the next 32 ms buffer at once (no waiting on a wall clock); while it
// decodes, the audio that a microphone would have captured meanwhile piles
// up and is handed over in one go, as the live capture does, and a partial
// is stamped with the audio time at which it comes out, its decoding
// included. So the figures (bench/replay.py) carry the decoder's real
// compute time, the one cost that sets live text's lag, and none of the
// sound server's.
//
//   partials_replay MODEL_ROOT FILE [THREADS [LOCALE [PACE [REVISION [ENGINE]]]]]
//
// THREADS: the live decoder's threads (default: as the tool picks them);
// LOCALE: the host's locale identifier (default en-US); PACE: "decoder"
// (default) as above, or "microphone": the audio arrives on the wall
// clock, as a microphone's does, so the loop waits for it and whatever
// runs beside the decoder gets the time a dictation leaves it; REVISION:
// "revised" (default), or "unrevised": the final is the segments' own
// texts, not read again as longer windows (live-revision.h); Whisper's loop
// only. ENGINE: "auto" (default) as the tool chooses, "whisper" or
// "parakeet".
//
// Prints one line per partial, "seconds<TAB>text", then "final<TAB>text".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/parakeet/languages.h"
#include "platform/parakeet/live-recognition.h"
#include "platform/parakeet/model.h"
#include "platform/sound/audio-source.h"
#include "recognition/vocabulary.h"
#include "platform/whisper/decode.h"
#include "platform/whisper/live-recognition.h"
#include "platform/transcript/word-case.h"
#include "platform/whisper/model-file.h"
#include "platform/whisper/prompt.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

constexpr size_t kBufferSamples = 512;  // 32 ms at 16 kHz

// A file's samples, released at the pace the loop consumes them.
class PacedSource final : public sound::AudioSource {
 public:
  PacedSource(std::vector<int16_t> samples, bool onWallClock)
      : samples_(std::move(samples)), onWallClock_(onWallClock) {}

  Result<> next(std::vector<int16_t>& out) override {
    if (onWallClock_) return arrived(out);
    const auto now = Clock::now();
    // The audio that arrived while the caller was busy since the last call.
    const double busy = std::chrono::duration<double>(now - last_).count();
    size_t count = kBufferSamples;
    if (started_) count = std::max(count, static_cast<size_t>(busy * sound::kDecoderRate));
    started_ = true;
    count = std::min(count, samples_.size() - at_);
    out.assign(samples_.begin() + static_cast<std::ptrdiff_t>(at_),
               samples_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    last_ = Clock::now();
    return {};
  }

  // The audio time now: what was handed over, and what has arrived since
  // while the caller was busy. A partial is stamped with it, so that its
  // lag carries the decoding that produced it.
  double seconds() const {
    const double total = static_cast<double>(samples_.size()) / sound::kDecoderRate;
    if (onWallClock_) return std::min(total, std::chrono::duration<double>(Clock::now() - first_).count());
    const double busy = started_ ? std::chrono::duration<double>(Clock::now() - last_).count() : 0.0;
    return std::min(total, static_cast<double>(at_) / sound::kDecoderRate + busy);
  }

 private:
  // What the microphone has captured since the last call, a buffer at
  // least: waits for it.
  Result<> arrived(std::vector<int16_t>& out) {
    if (!started_) first_ = Clock::now();
    started_ = true;
    const auto due = [&] {
      const double elapsed = std::chrono::duration<double>(Clock::now() - first_).count();
      return std::min(samples_.size(), static_cast<size_t>(elapsed * sound::kDecoderRate));
    };
    const size_t wanted = std::min(samples_.size(), at_ + kBufferSamples);
    while (due() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const size_t end = due();
    out.assign(samples_.begin() + static_cast<std::ptrdiff_t>(at_), samples_.begin() + static_cast<std::ptrdiff_t>(end));
    at_ = end;
    return {};
  }

  std::vector<int16_t> samples_;
  const bool onWallClock_;
  Clock::time_point first_;
  size_t at_ = 0;
  bool started_ = false;
  Clock::time_point last_;
};

std::vector<int16_t> readAll(const char* path) {
  std::vector<int16_t> all, block;
  auto file = sound::SoundFile::open(path);
  if (!file.ok()) return all;
  sound::FileSource source(std::move(file.value()));
  while (source.next(block).ok() && !block.empty()) all.insert(all.end(), block.begin(), block.end());
  return all;
}

// The tool's own vocabulary, as every request carries it.
std::vector<std::string> vocabulary() { return {zentrova::words.begin(), zentrova::words.end()}; }

transcript::Transcript transcriptFor(const std::string& language) {
  return transcript::Transcript({.addsPunctuation = true, .language = language, .contextualStrings = vocabulary()},
                                language == "en" ? transcript::sharedDebianWordCase().get() : nullptr);
}

int replayParakeet(const std::string& path, const whisper::ModelFile& files, const char* file, int threads,
                   bool onWallClock) {
  auto model = parakeet::loadModel(path);
  auto hearing = model.ok() ? parakeet::Hearing::make(*model, vocabulary()) : Result<parakeet::Hearing>(model.error());
  auto voice = whisper::VoiceActivity::open(files.voiceActivity);
  if (!hearing.ok() || !voice.ok()) {
    std::fprintf(stderr, "partials_replay: %s or the detector does not load\n", path.c_str());
    return 1;
  }
  std::vector<int16_t> samples = readAll(file);
  if (samples.empty()) {
    std::fprintf(stderr, "partials_replay: %s holds no audio\n", file);
    return 1;
  }
  PacedSource source(std::move(samples), onWallClock);
  transcript::Transcript transcript = transcriptFor(files.language);
  const whisper::PartialText partial = [&](const std::string& text) {
    std::printf("%.3f\t%s\n", source.seconds(), text.c_str());
    std::fflush(stdout);
  };
  parakeet::LiveWorker worker{std::move(*hearing), std::move(*voice)};
  if (!parakeet::recognizeLive(worker, source, transcript, partial, threads).ok()) {
    std::fprintf(stderr, "partials_replay: the recognition failed\n");
    return 1;
  }
  std::printf("final\t%s\n", transcript.text().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 8) {
    std::fprintf(stderr, "usage: partials_replay MODEL_ROOT FILE [THREADS [LOCALE [PACE [REVISION [ENGINE]]]]]\n");
    return 2;
  }
  const char* locale = argc >= 5 ? argv[4] : "en-US";
  const bool onWallClock = argc >= 6 && std::string(argv[5]) == "microphone";
  const auto revision = argc >= 7 && std::string(argv[6]) == "unrevised" ? whisper::Revision::kNone
                                                                         : whisper::Revision::kWhileIdle;
  const std::string engine = argc == 8 ? argv[7] : "auto";
  const auto files = whisper::modelFor(argv[1], locale);
  if (!files) {
    std::fprintf(stderr, "partials_replay: no model under %s for %s\n", argv[1], locale);
    return 1;
  }
  const std::string parakeetPath = std::string(argv[1]) + "/" + ZENTROVA_PARAKEET_MODEL;
  const bool onParakeet = engine == "parakeet" || (engine == "auto" && parakeet::hearsLive(files->language));
  if (onParakeet && parakeet::speaks(files->language) && access(parakeetPath.c_str(), F_OK) == 0)
    return replayParakeet(parakeetPath, *files, argv[2], argc >= 4 ? std::atoi(argv[3]) : 0, onWallClock);
  whisper::ModelLoader loader(files->path);
  auto model = loader.model();
  auto state = model.ok() ? whisper::newState(*model) : Result<whisper::State>(model.error());
  auto voice = whisper::VoiceActivity::open(files->voiceActivity);
  if (!state.ok() || !voice.ok()) {
    std::fprintf(stderr, "partials_replay: the models under %s do not load\n", argv[1]);
    return 1;
  }
  std::vector<int16_t> samples = readAll(argv[2]);
  if (samples.empty()) {
    std::fprintf(stderr, "partials_replay: %s holds no audio\n", argv[2]);
    return 1;
  }
  PacedSource source(std::move(samples), onWallClock);
  const std::vector<std::string> strings = vocabulary();
  whisper::DecodeSettings settings{files->language, whisper::promptFor(files->language, strings, true)};
  whisper::Decoder decoder{*model, std::move(*state), settings};
  transcript::Transcript transcript({.addsPunctuation = true, .language = files->language, .contextualStrings = strings},
                                    transcript::sharedDebianWordCase().get());
  const whisper::PartialText partial = [&](const std::string& text) {
    std::printf("%.3f\t%s\n", source.seconds(), text.c_str());
    std::fflush(stdout);
  };
  const int threads = argc >= 4 ? std::atoi(argv[3]) : whisper::kSpareThreads;
  if (!whisper::recognizeLive(decoder, **voice, source, transcript, partial, threads, revision).ok()) {
    std::fprintf(stderr, "partials_replay: the recognition failed\n");
    return 1;
  }
  std::printf("final\t%s\n", transcript.text().c_str());
  return 0;
}
