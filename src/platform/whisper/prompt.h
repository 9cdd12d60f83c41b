// What Whisper reads before the audio, as if it had just been said: the
// request's contextual strings and the commands of the dictated marks, in
// the language it decodes, where the model needs them. Whisper hears what
// its prompt leads it to expect: without the commands it writes a dictated
// "comma" as the word it nearly heard ("Come", "comment"), and an English
// prompt pulls another language's decoding towards English.
#pragma once

#include <string>
#include <vector>

namespace platform::whisper {

// `language`: ISO 639-1, the language decoded. `commands`: whether the
// dictated marks' commands join the prompt (the request adds punctuation),
// in the languages whose commands the model misses unprompted.
std::string promptFor(const std::string& language, const std::vector<std::string>& contextualStrings,
                      bool commands);

}  // namespace platform::whisper
