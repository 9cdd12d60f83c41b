/*
 * Turns mono samples into normalised log-mel rows for the speech encoder. LogMel::make checks the
 * parameters, and the constructor then builds the window, the mel filters and the transform
 * tables, which later calls only read. For each frame, compute() runs windowed, powerSpectrum and
 * logMel in that order, handing one buffer from step to step: windowed samples go in, and the
 * power spectrum overwrites them. Normalisation comes last because it needs the mean and spread of
 * each mel over the finished frames, so a row's values depend on the whole stretch passed in.
 */
#include "platform/parakeet/features.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace platform::parakeet {
namespace {

constexpr float kLogFloor = 0x1p-24f;  // keeps the log of a silent band finite
// Added to the standard deviation, not used as a minimum, so a mel that never changes is divided
// by 1e-5 and not by 0.
constexpr double kStdFloor = 1e-5;
// Past any real recording (int16 full scale is 32768), and far enough below
// float's range that no power spectrum of a clipped frame overflows.
constexpr float kLoudest = 1e6f;
constexpr int kLargestFft = 1 << 16;
constexpr int kMostMels = 1024;

// The finite test must come first: std::clamp would pass a NaN through, and would turn an infinity
// into a full ±1e6 spike where this gives 0.
float clean(float sample) {
  if (!std::isfinite(sample)) return 0.0f;
  return std::clamp(sample, -kLoudest, kLoudest);
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kLogStep = 27.0;  // mels per log(6.4)
// The two branches meet at 1000 Hz, where 3 * 1000 / 200 = 15. Above that, each factor of 6.4 in
// frequency adds 27 mels, so 6400 Hz is 42.
double hertzToMel(double hertz) {
  if (hertz < 1000.0) return 3.0 * hertz / 200.0;
  return 15.0 + std::log(hertz / 1000.0) * kLogStep / std::log(6.4);
}
// The inverse of hertzToMel, switching branch at the same point: mel 42 gives 1000 * 6.4 = 6400
// Hz.
double melToHertz(double mel) {
  if (mel < 15.0) return 200.0 * mel / 3.0;
  return 1000.0 * std::exp(std::log(6.4) / kLogStep * (mel - 15.0));
}

// `count` evenly spaced values from `first` to exactly `last`.
std::vector<double> evenlySpaced(double first, double last, size_t count) {
  std::vector<double> values(count, first);
  // Leaves before the division by count - 1, and before back() on an empty vector. A single value
  // is `first`, not `last`.
  if (count < 2) return values;
  const double step = (last - first) / static_cast<double>(count - 1);
  for (size_t i = 0; i + 1 < count; ++i) values[i] = first + static_cast<double>(i) * step;
  values.back() = last;
  return values;
}

// Returns the name of the first number out of range, or null when they all pass. The table
// builders divide, subtract unsigned sizes and allocate by these numbers without checking them
// again.
const char* invalidParameter(const FeatureParams& p) {
  if (p.sampleRate <= 0) return "sample rate";
  // A power of two shares no bit with the number below it: 512 & 511 is 0, while 400 & 399 is 384.
  // The radix-2 stages and the bit reversal depend on this.
  if (p.fftSize < 4 || p.fftSize > kLargestFft || (p.fftSize & (p.fftSize - 1)) != 0) {
    return "transform size";
  }
  // A window longer than the transform would make the unsigned left padding in paddedWindow wrap
  // round.
  if (p.windowSize < 1 || p.windowSize > p.fftSize) return "window size";
  if (p.hop < 1) return "hop";
  if (p.mels < 1 || p.mels > kMostMels) return "mel count";
  // NaN fails both range comparisons, so it needs the explicit finite test to be refused.
  if (!std::isfinite(p.preemphasis) || p.preemphasis < 0.0f || p.preemphasis >= 1.0f) {
    return "pre-emphasis";
  }
  return nullptr;
}

}  // namespace

Result<LogMel> LogMel::make(const FeatureParams& params) {
  if (const char* what = invalidParameter(params)) {
    return Error{std::string("The model's feature ") + what + " is out of range."};
  }
  return LogMel(params);
}

LogMel::LogMel(const FeatureParams& params)
    : params_(params),
      window_(paddedWindow(params)),
      filters_(melFilters(params)),
      transform_(transformTables(static_cast<size_t>(params.fftSize))) {}

std::vector<float> LogMel::paddedWindow(const FeatureParams& params) {
  const auto size = static_cast<size_t>(params.windowSize);
  std::vector<float> window(static_cast<size_t>(params.fftSize), 0.0f);
  // With the defaults, (512 - 400) / 2 = 56, so the window fills places 56 to 455 and the rest
  // stay 0.
  const size_t left = (window.size() - size) / 2;
  // A one-point window would divide by size - 1 = 0 in the phase, so its only weight is set
  // directly.
  if (size == 1) window[left] = 1.0f;
  for (size_t n = 0; size > 1 && n < size; ++n) {
    // Symmetric: both ends are 0.
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(size - 1);
    window[left + n] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  return window;
}

std::vector<LogMel::Filter> LogMel::melFilters(const FeatureParams& params) {
  const auto mels = static_cast<size_t>(params.mels);
  const size_t bins = static_cast<size_t>(params.fftSize) / 2 + 1;
  const double nyquist = params.sampleRate / 2.0;
  // Filter m rises from edge m to a peak at edge m + 1 and falls to edge m + 2, so neighbours
  // overlap and 128 filters need 130 edges. The spacing is even in mels, hence the conversion back
  // to hertz afterwards.
  std::vector<double> edges = evenlySpaced(hertzToMel(0.0), hertzToMel(nyquist), mels + 2);
  for (double& edge : edges) edge = melToHertz(edge);
  const std::vector<double> binHertz = evenlySpaced(0.0, static_cast<double>(params.sampleRate / 2), bins);
  std::vector<Filter> filters(mels);
  for (size_t m = 0; m < mels; ++m) {
    // Area normalisation: each filter carries about the same energy.
    const double area = 2.0 / (edges[m + 2] - edges[m]);
    std::vector<float> weights(bins, 0.0f);
    for (size_t bin = 0; bin < bins; ++bin) {
      const double rising = (binHertz[bin] - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - binHertz[bin]) / (edges[m + 2] - edges[m + 1]);
      // Rounded to single precision before the area, as the model's own table was.
      const auto triangle = static_cast<float>(std::max(0.0, std::min(rising, falling)));
      weights[bin] = static_cast<float>(static_cast<double>(triangle) * area);
    }
    // Only the run of non-zero weights is kept, so logMel skips bins that add nothing. A filter
    // too narrow to catch a bin finds no such run: `first` is then the end and `last` the
    // beginning, and its weights stay empty, which logMel reads as zero energy.
    const auto first = std::find_if(weights.begin(), weights.end(), [](float w) { return w != 0.0f; });
    const auto last = std::find_if(weights.rbegin(), weights.rend(), [](float w) { return w != 0.0f; }).base();
    if (first < last) {
      filters[m].firstBin = static_cast<size_t>(first - weights.begin());
      filters[m].weights.assign(first, last);
    }
  }
  return filters;
}

LogMel::Transform LogMel::transformTables(size_t fftSize) {
  Transform t;
  const size_t half = fftSize / 2;
  t.bitReversed.resize(half);
  size_t bits = 0;
  while ((size_t{1} << bits) < half) ++bits;
  for (size_t i = 0; i < half; ++i) {
    size_t reversed = 0;
    // Bit b moves to place bits - 1 - b. For a 512-point transform, half is 256 and bits is 8, so
    // index 1 goes to 128 and 3 to 192.
    for (size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
    t.bitReversed[i] = reversed;
  }
  t.cosines.resize(half);
  t.sines.resize(half);
  for (size_t k = 0; k < half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(fftSize);
    t.cosines[k] = static_cast<float>(std::cos(angle));
    t.sines[k] = static_cast<float>(std::sin(angle));
  }
  // Butterflies of `length` points use every (fftSize / length)th of them.
  for (size_t length = 2; length <= half; length *= 2) {
    for (size_t j = 0; j < length / 2; ++j) {
      t.stageCosines.push_back(t.cosines[j * (fftSize / length)]);
      t.stageSines.push_back(t.sines[j * (fftSize / length)]);
    }
  }
  return t;
}

void LogMel::windowed(std::span<const float> samples, size_t index, std::vector<float>& frame) const {
  const size_t size = frame.size();
  const float p = params_.preemphasis;
  // Frame `index` is centred on sample index * hop: it starts size / 2 before.
  const auto start = static_cast<long long>(index * static_cast<size_t>(params_.hop)) -
                     static_cast<long long>(size / 2);
  // Signed like `start`, because early frames begin before the audio: with the defaults frame 0
  // starts at -256, and sample 0 lands on j = 256.
  const auto count = static_cast<long long>(samples.size());
  for (size_t j = 0; j < size; ++j) {
    const long long i = start + static_cast<long long>(j);
    float sample = 0.0f;
    if (i > 0 && i < count) {
      sample = clean(samples[static_cast<size_t>(i)]) - p * clean(samples[static_cast<size_t>(i - 1)]);
    } else if (i == 0 && count > 0) {
      sample = clean(samples[0]);
    }
    frame[j] = sample * window_[j];
  }
}

void LogMel::powerSpectrum(std::vector<float>& frame, std::vector<float>& scratch) const {
  // The even samples as real parts and the odd ones as imaginary parts of
  // half as many complex points, transformed in place (radix 2, decimation
  // in time; real and imaginary parts apart, so that a butterfly's inner
  // loop runs over contiguous numbers), then split into the spectrum of the
  // real frame.
  const size_t n = frame.size(), half = n / 2;
  float* __restrict re = scratch.data();
  float* __restrict im = scratch.data() + half;
  // Reordering into scratch writes each of its places, so nothing left from the previous frame
  // survives, and it frees `frame` to receive the result.
  for (size_t i = 0; i < half; ++i) {
    const size_t r = transform_.bitReversed[i];
    re[r] = frame[2 * i];
    im[r] = frame[2 * i + 1];
  }
  for (size_t length = 2; length <= half; length *= 2) {
    const size_t span = length / 2;
    // The shorter stages stored 1 + 2 + 4 + ... = span - 1 factors before this one's, which is
    // where its own begin.
    const float* wr = &transform_.stageCosines[span - 1];
    const float* wi = &transform_.stageSines[span - 1];
    for (size_t block = 0; block < half; block += length) {
      float* __restrict ur = re + block;
      float* __restrict ui = im + block;
      float* __restrict vr = re + block + span;
      float* __restrict vi = im + block + span;
      for (size_t j = 0; j < span; ++j) {
        const float tr = vr[j] * wr[j] - vi[j] * wi[j], ti = vr[j] * wi[j] + vi[j] * wr[j];
        // The lower half is written first because it needs the upper half's old values, which the
        // next line changes.
        vr[j] = ur[j] - tr, vi[j] = ui[j] - ti;
        ur[j] += tr, ui[j] += ti;
      }
    }
  }
  const std::vector<float>& c = transform_.cosines;
  const std::vector<float>& s = transform_.sines;
  // Bins 0 and half are purely real, and their factors are 1 and -1, so they are the sum and
  // difference of re[0] and im[0]. The loop below leaves them out: at k = 0, re[half - k] would
  // run into the imaginary half of scratch.
  frame[0] = (re[0] + im[0]) * (re[0] + im[0]);
  frame[half] = (re[0] - im[0]) * (re[0] - im[0]);
  for (size_t k = 1; k < half; ++k) {
    const float ar = re[k], ai = im[k];  // Z[k]
    const float br = re[half - k], bi = -im[half - k];  // conj(Z[half - k])
    // The spectrum of the even samples at bin k; the next line gets that of the odd ones. The bin
    // itself is even + e^{-2 pi i k / n} * odd.
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float odr = 0.5f * (ai - bi), odi = -0.5f * (ar - br);  // (Z - conj) / 2i
    const float xr = er + odr * c[k] - odi * s[k], xi = ei + odr * s[k] + odi * c[k];
    frame[k] = xr * xr + xi * xi;
  }
}

void LogMel::logMel(const std::vector<float>& power, float* out) const {
  for (size_t m = 0; m < filters_.size(); ++m) {
    const Filter& filter = filters_[m];
    float energy = 0.0f;
    for (size_t k = 0; k < filter.weights.size(); ++k) energy += filter.weights[k] * power[filter.firstBin + k];
    // The floor is added to the energy, not applied as a minimum, so silence gives log(2^-24),
    // about -16.64.
    out[m] = std::log(energy + kLogFloor);
  }
}

// Needs at least one frame, since the mean divides by the count; compute() returns earlier when
// there is none. For a mel with values 1 and 3, the mean is 2, the variance 2 / 1 = 2, and the
// results are about -0.707 and 0.707.
void LogMel::normalise(Features& f) {
  std::vector<double> mean(f.mels, 0.0), spread(f.mels, 0.0);
  for (size_t t = 0; t < f.frames; ++t) {
    for (size_t m = 0; m < f.mels; ++m) mean[m] += f.values[t * f.mels + m];
  }
  for (double& value : mean) value /= static_cast<double>(f.frames);
  for (size_t t = 0; t < f.frames; ++t) {
    for (size_t m = 0; m < f.mels; ++m) {
      const double d = f.values[t * f.mels + m] - mean[m];
      spread[m] += d * d;
    }
  }
  for (double& value : spread) {
    // With one frame there is no spread (n - 1 is 0): its values all become 0.
    const double variance = f.frames > 1 ? value / static_cast<double>(f.frames - 1) : 0.0;
    // From here `spread` holds the factor to multiply by, no longer the sum of squared
    // differences.
    value = 1.0 / (std::sqrt(variance) + kStdFloor);
  }
  for (size_t t = 0; t < f.frames; ++t) {
    float* row = &f.values[t * f.mels];
    for (size_t m = 0; m < f.mels; ++m) row[m] = static_cast<float>((row[m] - mean[m]) * spread[m]);
  }
}

Features LogMel::compute(std::span<const float> samples) const {
  Features features;
  features.mels = filters_.size();
  features.frames = samples.size() / static_cast<size_t>(params_.hop);
  if (features.frames == 0) return features;
  features.values.resize(features.frames * features.mels);
  // Both buffers are reused for each frame but belong to this call, which lets calls on several
  // threads share one LogMel.
  std::vector<float> frame(window_.size()), scratch(window_.size());
  for (size_t t = 0; t < features.frames; ++t) {
    windowed(samples, t, frame);
    powerSpectrum(frame, scratch);
    logMel(frame, &features.values[t * features.mels]);
  }
  normalise(features);
  return features;
}

std::vector<float> logMelFeatures(std::span<const float> samples16k, size_t& frames) {
  // Built on the first call and shared by later ones; the language makes that initialisation
  // happen once even with several threads. The default parameters pass invalidParameter, so
  // value() has a result to give.
  static const LogMel frontEnd = LogMel::make(FeatureParams{}).value();
  Features features = frontEnd.compute(samples16k);
  frames = features.frames;
  // A member of a local is not moved implicitly on return, so without std::move the whole vector
  // would be copied.
  return std::move(features.values);
}

}  // namespace platform::parakeet
