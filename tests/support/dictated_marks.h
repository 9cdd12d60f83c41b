// Dictations paired with their written form, one "spoken~written" line
// each: the bracketed spans on the left are written as the bracketed spans
// at the same place on the right. And how a dictated mark is scored, as
// bench/written_form.py scores it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct SpokenLine {
  std::string spoken;                                      // as spoken, without brackets
  std::vector<std::pair<std::string, std::string>> spans;  // as said, as written ("\n" a line feed)
  bool endsWithSpan = false;                               // the last span ends what is said

  // Whether span `index` is the one that ends what is said.
  bool endsAt(size_t index) const { return endsWithSpan && index + 1 == spans.size(); }
};

SpokenLine parseSpokenLine(const std::string& spokenAndWritten);

// Whether the mark `shown`, dictated by words no longer in `text`, is
// written there; nullopt when that cannot be told. Every transcript ends
// with a "." or "?" of its own, so a mark there counts only where the
// dictation ended with it (`endsLine`): a "?" or "!" then is the
// command's, a "." is not told from the one the sentence gets anyway.
std::optional<bool> markWritten(const std::string& text, const std::string& shown, bool endsLine);

}  // namespace testing_support
