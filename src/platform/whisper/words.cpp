/*
 * Splits decoded text on whitespace, strips a word for comparison and joins words again; runs of
 * whitespace come back as single spaces.
 */
#include "platform/whisper/words.h"

#include <sstream>
#include <string_view>

namespace platform::whisper {

std::string spokenForm(const std::string& word) {
  size_t first = 0, last = word.size();
  auto isMark = [](char c) { return std::string_view(".,;:!?\"()").find(c) != std::string_view::npos; };
  while (first < last && isMark(word[first])) ++first;
  while (last > first && isMark(word[last - 1])) --last;
  // For marks alone, such as "?!", first reaches last at 2 and the result is empty.
  std::string out = word.substr(first, last - first);
  for (char& c : out) {
    // UTF-8 bytes of accented letters pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Words wordsOf(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace platform::whisper
