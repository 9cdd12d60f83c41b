/*
 * Supplies the engine tests with real models, test audio and a log of decoder calls. Fixture
 * loaders turn a failed load into an exception, so a test stops there instead of running on bad
 * input. Audio is built or read as 16 kHz 16-bit samples and can be replayed block by block
 * through the scripted source. The link-time wrapper at the end logs each decoder call in one
 * mutex-guarded record, runs the test's hook, then calls the real decoder. Tests clear that record
 * before a run and read it afterwards.
 */
#include "backends/whisper/engine.h"

#include <whisper.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/sound/sound-file.h"
#include "platform/whisper/model.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace whisper_test {

using platform::whisper::Decoder;
using platform::whisper::VoiceActivity;

namespace {

// Moves the value out, so it also works for move-only results such as the detector's unique_ptr.
template <typename T>
T orThrow(platform::Result<T> result, const std::string& what) {
  if (!result.ok()) throw std::runtime_error(what + ": " + result.error().localizedDescription);
  return std::move(*result);
}

// Limits first, because converting a double outside the int16_t range is undefined.
int16_t clamped(double value) { return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0)); }

}  // namespace

std::string englishModelPath() {
  return std::string(testing_support::modelRoot()) + "/" + ZENTROVA_ENGLISH_MODEL;
}
std::string voiceActivityPath() {
  return std::string(testing_support::modelRoot()) + "/" ZENTROVA_VOICE_ACTIVITY_MODEL;
}

Decoder englishDecoder() {
  // Read once, as the tool does, and kept for the process.
  static const auto* loader = new platform::whisper::ModelLoader(englishModelPath());
  platform::whisper::Model model = orThrow(loader->model(), englishModelPath());
  // The state is made from the model before the return statement moves the model away.
  platform::whisper::State state = orThrow(platform::whisper::newState(model), "a decoding state");
  return Decoder{std::move(model), std::move(state), {"en", ""}};
}

std::unique_ptr<VoiceActivity> detector() {
  return orThrow(VoiceActivity::open(voiceActivityPath()), "the detector");
}

Samples audioFile(const std::string& path) {
  auto file = orThrow(platform::sound::SoundFile::open(path), path);
  platform::sound::FileSource source(std::move(file));
  Samples all, block;
  for (;;) {
    if (platform::Result<> read = source.next(block); !read.ok()) throw std::runtime_error(path);
    // An empty block from a successful read marks the end of the file.
    if (block.empty()) return all;
    append(all, block);
  }
}

Samples recording(const std::string& name) { return audioFile(testing_support::librivox(name)); }

std::string reference(const std::string& name) { return wer::librivoxTranscripts().at(name); }

Samples allRecordings(int times) {
  Samples all;
  for (int i = 0; i < times; ++i) {
    for (const auto& entry : wer::librivoxTranscripts()) append(all, recording(entry.first));
  }
  return all;
}

std::string allReferences(int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    // Walks the transcripts in the same order as allRecordings, so text and audio line up; the
    // space keeps neighbouring words apart.
    for (const auto& entry : wer::librivoxTranscripts()) all += entry.second + " ";
  }
  return all;
}

Samples silence(double s) { return Samples(seconds(s), 0); }

Samples whiteNoise(double s, double rms, unsigned seed) {
  std::mt19937 random(seed);
  // `rms` is a fraction of full scale: 0.05 gives a deviation of about 1638.
  std::normal_distribution<double> sample(0, rms * 32768);
  Samples out(seconds(s));
  for (int16_t& value : out) value = clamped(sample(random));
  return out;
}

Samples hum(double s, double hertz, double amplitude) {
  Samples out(seconds(s));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double value = 0;
    for (int harmonic = 1; harmonic <= 5; ++harmonic)
      value += std::sin(2 * std::numbers::pi * hertz * harmonic * t) / harmonic;
    // The five harmonics together peak near 1.58, so halving keeps the wave below `amplitude`.
    out[i] = clamped(amplitude * 32768 * value / 2);
  }
  return out;
}

Samples clicks(double s, double every, double amplitude) {
  Samples out(seconds(s), 0);
  // The first click falls half a period in: with `every` at 0.25, at sample 2000, then each 4000.
  // `every` must come to at least one sample, or the loop would not advance.
  for (size_t at = seconds(every / 2); at + 40 < out.size(); at += seconds(every)) {
    // A few milliseconds of a decaying crack.
    for (size_t i = 0; i < 40; ++i)
      out[at + i] = clamped(amplitude * 32768 * ((i % 2) ? -1 : 1) * std::exp(-0.1 * i));
  }
  return out;
}

void append(Samples& to, const Samples& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<float> asFloat(const Samples& samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

platform::Result<> ScriptedSource::next(std::vector<int16_t>& out) {
  out.clear();
  // Checked before the end of the audio, so an error due exactly there is still reported. With
  // blocks of 2048 and an error after 5000, the reads give 2048, 2048 and 904 samples, then the
  // error.
  if (errorAfter_ && at_ >= *errorAfter_) return platform::Error{kError};
  size_t end = std::min(audio_.size(), at_ + block_);
  if (errorAfter_) end = std::min(end, *errorAfter_);
  out.assign(audio_.begin() + static_cast<std::ptrdiff_t>(at_),
             audio_.begin() + static_cast<std::ptrdiff_t>(end));
  at_ = end;
  return {};
}

namespace {

struct Record {
  std::mutex mutex;
  std::vector<Decoding> all;
  std::function<void(size_t)> hook;
};
Record& record() {
  static auto* shared = new Record;  // decoder threads of a test may outlive its statics
  return *shared;
}

}  // namespace

std::vector<Decoding> decodings() {
  std::lock_guard lock(record().mutex);
  return record().all;
}

void clearDecodings() {
  std::lock_guard lock(record().mutex);
  record().all.clear();
}

void beforeEachDecoding(std::function<void(size_t)> hook) {
  std::lock_guard lock(record().mutex);
  record().hook = std::move(hook);
}

}  // namespace whisper_test

extern "C" int __real_whisper_full_with_state(whisper_context* context, whisper_state* state,
                                              whisper_full_params params, const float* samples,
                                              int count);

extern "C" int __wrap_whisper_full_with_state(whisper_context* context, whisper_state* state,
                                              whisper_full_params params, const float* samples,
                                              int count) {
  using whisper_test::record;
  whisper_test::Decoding decoding;
  decoding.samples = static_cast<size_t>(count);
  decoding.partial = params.temperature_inc == 0.0f;
  decoding.language = params.language ? params.language : "";
  decoding.prompt = params.initial_prompt ? params.initial_prompt : "";
  std::function<void(size_t)> hook;
  size_t index = 0;
  {
    // Hook and index are taken under the same lock as the push, so the index names this call's
    // entry.
    std::lock_guard lock(record().mutex);
    hook = record().hook;
    index = record().all.size();
    record().all.push_back(decoding);
  }
  // Runs unlocked, since a hook may call decodings(), which takes the same mutex. If it throws,
  // the real decoder is not called and the entry keeps its default times and outcome.
  if (hook) hook(index);
  // Taken after the hook, so time spent holding a window back is not counted as decoding.
  const auto started = std::chrono::steady_clock::now();
  const int outcome = __real_whisper_full_with_state(context, state, params, samples, count);
  std::lock_guard lock(record().mutex);
  if (index < record().all.size()) {  // not cleared meanwhile
    record().all[index].started = started;
    record().all[index].ended = std::chrono::steady_clock::now();
    record().all[index].outcome = outcome;
  }
  return outcome;
}
