#include "platform/sound/pause-cutter.h"

#include <algorithm>
#include <limits>

#include "platform/sound/resampler.h"

namespace platform::sound {
namespace {

constexpr double kShortestSeconds = 8;
// Longer than the stop closures inside words, about as long as the pauses
// between sentences. Cut in its middle, the stretch leaves the next window
// 300 ms of quiet before its first word, which the decoder's speech
// detection needs to catch that word whole: on read speech, 400 ms stretches
// (200 ms each side) cost a few points of word error rate at the joins.
constexpr double kCutPauseSeconds = 0.6;
constexpr size_t kEnergyFrame = 160;  // 10 ms
// "About as quiet": within 3 dB of the quietest stretch, or below a mean
// square of 100 (-70 dBFS), where a recording's silences differ only in
// their dither.
constexpr double kAboutAsQuiet = 2.0;
constexpr double kQuietFloor = 100.0;

constexpr size_t samples(double seconds) { return static_cast<size_t>(seconds * kDecoderRate); }

double frameEnergy(const int16_t* frame) {
  double sum = 0;
  for (size_t i = 0; i < kEnergyFrame; ++i) sum += static_cast<double>(frame[i]) * frame[i];
  return sum;
}

// The sample in the middle of the last pause-long stretch starting in
// [from, to) that is about as quiet as the quietest there, in whole frames.
// The pauses between a speaker's sentences are all about as quiet, and the
// last of them leaves the window the most speech to read each sentence by.
size_t lastQuietMiddle(const std::vector<int16_t>& audio, size_t from, size_t to) {
  const size_t window = samples(kCutPauseSeconds) / kEnergyFrame;
  const size_t end = std::min(audio.size(), to + window * kEnergyFrame);
  std::vector<double> stretches;  // the energy of each stretch, by its first frame
  std::vector<double> energy;
  for (size_t at = from; at + kEnergyFrame <= end; at += kEnergyFrame) energy.push_back(frameEnergy(audio.data() + at));
  double sum = 0, quietest = std::numeric_limits<double>::max();
  for (size_t i = 0; i < energy.size(); ++i) {
    sum += energy[i];
    if (i >= window) sum -= energy[i - window];
    if (i + 1 < window) continue;
    stretches.push_back(sum);
    quietest = std::min(quietest, sum);
  }
  const double aboutAsQuiet =
      kAboutAsQuiet * quietest + kQuietFloor * static_cast<double>(window * kEnergyFrame);
  size_t start = 0;
  for (size_t i = 0; i < stretches.size(); ++i) {
    if (stretches[i] <= aboutAsQuiet) start = i;
  }
  return from + (start + window / 2) * kEnergyFrame;
}

}  // namespace

PauseCutter::PauseCutter(double windowSeconds)
    : window_(std::max(samples(windowSeconds), samples(kShortestSeconds + 2 * kCutPauseSeconds))) {}

void PauseCutter::append(const std::vector<int16_t>& samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
}

std::optional<std::vector<int16_t>> PauseCutter::take() {
  if (pending_.size() < window_) return std::nullopt;
  const size_t cut = lastQuietMiddle(pending_, samples(kShortestSeconds), window_ - samples(kCutPauseSeconds));
  std::vector<int16_t> window(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
  return window;
}

std::optional<std::vector<int16_t>> PauseCutter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::vector<int16_t> rest;
  rest.swap(pending_);
  return rest;
}

}  // namespace platform::sound
