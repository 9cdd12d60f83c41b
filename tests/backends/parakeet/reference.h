// The reference files that scripts/parakeet-reference.py wrote from
// transformers' own model (reference/), as the Parakeet tests read them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace parakeet_test {

// The folder of the reference files.
std::filesystem::path referenceDir();

// A reference clip's samples as the model reads them (s16 / 32768); empty
// when its audio cannot be read.
std::vector<float> clipSamples(const nlohmann::json& clip);

// A reference file of little-endian float32 values.
std::vector<float> floats(const std::filesystem::path& path);

}  // namespace parakeet_test
