// Decoded text as words: what the agreement of live hypotheses and the
// loop guard of a decoding both compare. Knows nothing of Whisper.
#pragma once

#include <string>
#include <vector>

namespace platform::whisper {

using Words = std::vector<std::string>;

// A text cut at spaces.
Words wordsOf(const std::string& text);
// A word as spoken: ASCII letters lower-cased, the marks at its ends
// dropped ("Zoho," and "zoho" are one word; "3:30" keeps its colon).
std::string spokenForm(const std::string& word);
// Words joined by single spaces.
std::string joined(const Words& words);

}  // namespace platform::whisper
