// The languages Parakeet TDT 0.6B v3 was trained on. It is not told which
// one it hears: it writes each as spoken.
#pragma once

#include <string_view>

namespace platform::parakeet {

// Whether `language` (ISO 639-1, lower case) is one of them.
bool speaks(std::string_view language);

// Whether live text in `language` is Parakeet's: every one of them but
// English, where Whisper's English model, a tenth of Parakeet's size,
// decodes a pass in a fraction of the time and its partials trailed the
// voice by 0.35 to 0.5 s on two cores, against Parakeet's 0.8 s on read
// speech; in German, French, Spanish and Italian Parakeet's trailed by 0.5
// to 0.75 s against Whisper's 0.6 to 1.4 s.
bool hearsLive(std::string_view language);

}  // namespace platform::parakeet
