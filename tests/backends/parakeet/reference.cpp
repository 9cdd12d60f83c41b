/*
 * Finds a reference clip's audio through its JSON entry and loads that audio, or a file of
 * expected values, whole into floats; a file that does not open gives an empty vector, not an
 * error.
 */
#include "backends/parakeet/reference.h"

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/sound/sound-file.h"

namespace parakeet_test {

namespace fs = std::filesystem;

fs::path referenceDir() { return PARAKEET_REFERENCE_DIR; }

std::vector<float> clipSamples(const nlohmann::json& clip) {
  const std::string base = clip.at("audio_base");
  const fs::path path = (base == "this folder" ? referenceDir() : fs::path(base)) / std::string(clip.at("audio"));
  std::vector<float> samples;
  if (path.extension() == ".raw") {
    std::ifstream in(path, std::ios::binary);
    // No header, so the rate goes unchecked; 16384 becomes 0.5, and an odd last byte fails the
    // read and is dropped.
    for (int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s / 32768.0f);
    return samples;
  }
  auto file = platform::sound::SoundFile::open(path.string());
  // Nothing resamples here, so another rate counts as unreadable.
  if (!file.ok() || (*file)->sampleRate() != 16000) return {};
  // A read error ends the loop as the end does, keeping the samples so far.
  for (std::vector<float> block; (*file)->read(16000, block).ok() && !block.empty();) {
    samples.insert(samples.end(), block.begin(), block.end());
  }
  return samples;
}

std::vector<float> floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> values;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) values.push_back(v);
  return values;
}

}  // namespace parakeet_test
