// The languages Parakeet TDT 0.6B v3 was trained on. It is not told which
// one it hears: it writes each as spoken.
#pragma once

#include <string_view>

namespace platform::parakeet {

// Whether `language` (ISO 639-1, lower case) is one of them.
bool speaks(std::string_view language);

}  // namespace platform::parakeet
