// What Parakeet's encoder reads: log-mel features of one utterance, each
// feature normalised over the utterance, as the model was trained on them.
//
// The encoder was trained on features computed one way, and it is not
// forgiving of another (a periodic window, a reflected edge or a natural log
// of a different floor each cost words), so this reproduces that
// computation: pre-emphasis (the first sample kept), frames every hop
// centred on their sample with zeros beyond the audio, a symmetric Hann
// window shorter than the transform and centred in it, the power spectrum,
// Slaney's mel filters (Slaney's scale and area normalisation) from 0 Hz to
// half the rate, log(mel + 2^-24), and per feature (x - mean) / (std + 1e-5)
// over the utterance's frames, the std with n - 1. There is one frame per
// hop of audio; the last centred frame, which the model marks as padding,
// is not computed.
//
// The model file states its front end's numbers; FeatureParams holds them,
// with Parakeet TDT 0.6B's as defaults. Ten minutes of audio take about
// 0.16 s on one core.
//
// A LogMel is immutable once made: compute() may run on any number of
// threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform::parakeet {

struct FeatureParams {
  int sampleRate = 16000;
  int fftSize = 512;  // a power of two
  int windowSize = 400;  // the Hann window, centred in fftSize
  int hop = 160;
  int mels = 128;
  float preemphasis = 0.97f;  // 0: none
};

// Features of one utterance, frame-major: values[frame * mels + mel].
struct Features {
  size_t frames = 0;
  size_t mels = 0;
  std::vector<float> values;
};

class LogMel {
 public:
  // The front end for `params` (window, transform tables and filters made
  // here, once); an error naming the first number that is out of range
  // (a model file is not trusted to hold sane ones).
  static Result<LogMel> make(const FeatureParams& params);

  // The normalised features of `samples` (mono, at params.sampleRate, full
  // scale ±1): samples / hop frames, none when that is 0. A single frame has
  // no spread to normalise by: its features are all 0. Non-finite samples
  // are read as 0 and finite ones clipped to ±1e6, so the features are
  // always finite.
  Features compute(std::span<const float> samples) const;

  const FeatureParams& params() const { return params_; }

 private:
  // One mel filter: its weights on consecutive bins from `firstBin`.
  struct Filter {
    size_t firstBin = 0;
    std::vector<float> weights;
  };
  // The tables of a real transform of fftSize points, through a complex one
  // of half as many.
  struct Transform {
    std::vector<size_t> bitReversed;  // of the half-size complex transform
    std::vector<float> cosines, sines;  // e^{-2 pi i k / fftSize}, k < fftSize / 2
    // Those a butterfly of each length uses, in a row: length / 2 of them
    // from length / 2 - 1.
    std::vector<float> stageCosines, stageSines;
  };

  explicit LogMel(const FeatureParams& params);
  // The window, centred and padded with zeros to fftSize.
  static std::vector<float> paddedWindow(const FeatureParams& params);
  static std::vector<Filter> melFilters(const FeatureParams& params);
  static Transform transformTables(size_t fftSize);

  // Windowed frame `frame` of the pre-emphasised samples into `frame`.
  void windowed(std::span<const float> samples, size_t index, std::vector<float>& frame) const;
  // Overwrites `frame` (fftSize reals) with the power of bins 0..fftSize/2
  // in its first fftSize/2 + 1 places; `scratch` holds fftSize floats.
  void powerSpectrum(std::vector<float>& frame, std::vector<float>& scratch) const;
  // The log mel energies of `power` into `out` (mels values).
  void logMel(const std::vector<float>& power, float* out) const;
  static void normalise(Features& features);

  FeatureParams params_;
  std::vector<float> window_;
  std::vector<Filter> filters_;
  Transform transform_;
};

// The features of `samples` with the default FeatureParams; `frames`
// receives their count. Frame-major, 128 values a frame.
std::vector<float> logMelFeatures(std::span<const float> samples16k, size_t& frames);

}  // namespace platform::parakeet
