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

Words continued(const Words& shown, const Words& decoded) {
  if (shown.empty()) return decoded;
  // The longest common subsequence, as spoken; suffix lengths so that the
  // pairs can be read off from the front.
  const size_t n = shown.size(), m = decoded.size();
  std::vector<std::vector<size_t>> longest(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      longest[i][j] = sameWord(shown[i], decoded[j]) ? longest[i + 1][j + 1] + 1
                                                     : std::max(longest[i + 1][j], longest[i][j + 1]);
    }
  }
  if (longest[0][0] * 2 < n) return decoded;
  size_t i = 0, j = 0, lastShown = n, lastDecoded = m;
  while (i < n && j < m) {
    if (sameWord(shown[i], decoded[j]) && longest[i][j] == longest[i + 1][j + 1] + 1) {
      lastShown = i++;
      lastDecoded = j++;
    } else if (longest[i + 1][j] >= longest[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  if (lastShown != n - 1) return decoded;
  Words kept = shown;
  kept.insert(kept.end(), decoded.begin() + static_cast<std::ptrdiff_t>(lastDecoded) + 1, decoded.end());
  return kept;
}

// How many leading words the last `count` of `recent` share; none while
// fewer than `count` have come.
size_t LocalAgreement::agreed(size_t count) const {
  if (recent_.size() < count) return 0;
  const Words& newest = recent_.back();
  size_t shared = newest.size();
  for (size_t i = recent_.size() - count; i + 1 < recent_.size(); ++i)
    shared = std::min(shared, sharedPrefix(recent_[i], newest));
  return shared;
}

const Words& LocalAgreement::update(const Words& hypothesis) {
  recent_.push_back(hypothesis);
  if (recent_.size() > kMoving) recent_.pop_front();
  const size_t kept = sharedPrefix(shown_, hypothesis);
  size_t show = kept;
  if (kept == shown_.size()) {
    show = std::max(kept, agreed(kAgreeing));  // more words, after the shown ones
  } else if (const size_t moved = agreed(kMoving); moved > kept) {
    show = moved;  // the evidence has moved: other words in the shown ones' place
  }
  // Written as the newest hypothesis writes them; shown words it does not
  // hold stay as they were.
  if (show >= shown_.size()) {
    shown_.assign(hypothesis.begin(), hypothesis.begin() + static_cast<std::ptrdiff_t>(show));
  } else {
    std::copy(hypothesis.begin(), hypothesis.begin() + static_cast<std::ptrdiff_t>(show), shown_.begin());
  }
  return shown_;
}

void LocalAgreement::reset() {
  recent_.clear();
  shown_.clear();
}

}  // namespace platform::whisper
