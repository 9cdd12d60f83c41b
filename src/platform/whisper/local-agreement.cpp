#include "platform/whisper/local-agreement.h"

#include <algorithm>
#include <sstream>

namespace platform::whisper {
namespace {

bool sameWord(const std::string& a, const std::string& b) { return spokenForm(a) == spokenForm(b); }

// How many leading words `a` and `b` share.
size_t sharedPrefix(const Words& a, const Words& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && sameWord(a[n], b[n])) ++n;
  return n;
}

}  // namespace

std::string spokenForm(const std::string& word) {
  size_t first = 0, last = word.size();
  auto isMark = [](char c) { return std::string_view(".,;:!?\"()").find(c) != std::string_view::npos; };
  while (first < last && isMark(word[first])) ++first;
  while (last > first && isMark(word[last - 1])) --last;
  std::string out = word.substr(first, last - first);
  for (char& c : out) {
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

const Words& LocalAgreement::update(const Words& hypothesis) {
  recent_.push_back(hypothesis);
  if (recent_.size() > kAgreeing) recent_.pop_front();
  if (recent_.size() < kAgreeing) return shown_;
  size_t agreed = hypothesis.size();
  for (const Words& earlier : recent_) agreed = std::min(agreed, sharedPrefix(earlier, hypothesis));
  const size_t kept = sharedPrefix(shown_, hypothesis);
  // Shown words stay unless the agreement now covers their place with
  // other words; the agreed ones are written as the newest hypothesis
  // writes them.
  if (agreed >= shown_.size() || agreed > kept) {
    shown_.assign(hypothesis.begin(), hypothesis.begin() + static_cast<std::ptrdiff_t>(agreed));
  } else {
    std::copy(hypothesis.begin(), hypothesis.begin() + static_cast<std::ptrdiff_t>(kept), shown_.begin());
  }
  return shown_;
}

void LocalAgreement::reset() {
  recent_.clear();
  shown_.clear();
}

}  // namespace platform::whisper
