/*
 * Holds the table of noises and renders one of them to a file through sox. makeNoise writes a
 * steady noise in one go; an intermittent one is first made as a single period in the scratch file
 * and then repeated.
 */
#include "support/noises.h"

#include <algorithm>
#include <cmath>

#include "support/recordings.h"

namespace testing_support {
namespace {

// sox's synth for `seconds` into `path`, with `synthArgs` and then `more`.
bool synth(const std::string& path, double seconds, const std::vector<std::string>& synthArgs,
           const std::vector<std::string>& more = {}) {
  // The order matters to sox: format options apply to the file named after them, and effects
  // follow the output file.
  std::vector<std::string> args = {"-R", "-n", "-r", "16000", "-c", "1", "-b", "16", path,
                                   "synth", std::to_string(seconds)};
  args.insert(args.end(), synthArgs.begin(), synthArgs.end());
  args.insert(args.end(), more.begin(), more.end());
  return sox(args);
}

}  // namespace

const std::vector<Noise>& noises() {
  static const std::vector<Noise> table = {
      {"pink", {"pinknoise", "vol", "0.3"}},
      {"pink_quiet", {"pinknoise", "vol", "0.03"}},
      {"white", {"whitenoise", "vol", "0.3"}},
      {"white_quiet", {"whitenoise", "vol", "0.03"}},
      {"brown", {"brownnoise", "vol", "1.0"}},
      {"brown_quiet", {"brownnoise", "vol", "0.1"}},
      {"hum_50hz", {"sine", "50", "vol", "0.3"}},
      {"hum_60hz", {"sine", "60", "vol", "0.3"}},
      {"silence", {"sine", "0", "vol", "0"}},
      {"swelling_brown", {"brownnoise", "vol", "0.8", "tremolo", "3", "90"}},
      {"clicks", {"square", "1000", "vol", "0.8"}, 0.002, 0.5},
      {"beeps", {"sine", "880", "vol", "0.5"}, 0.3, 1.0},
      {"bursts", {"pinknoise", "vol", "0.5"}, 0.4, 1.0},
  };
  return table;
}

bool makeNoise(const Noise& noise, const std::string& path, const std::string& scratch, double seconds) {
  if (noise.sound <= 0) return synth(path, seconds, noise.synth);
  // Rounds to whole periods, at least one: 10.2 s of a 0.5 s period gives 20 pieces, so 10 s.
  const long pieces = std::max(1L, std::lround(seconds / noise.period));
  // Padding fills the piece up to its period, which must therefore not be shorter than sound.
  // sox's repeat counts the additional copies, hence one less.
  return synth(scratch, noise.sound, noise.synth, {"pad", "0", std::to_string(noise.period - noise.sound)}) &&
         sox({scratch, path, "repeat", std::to_string(pieces - 1)});
}

}  // namespace testing_support
