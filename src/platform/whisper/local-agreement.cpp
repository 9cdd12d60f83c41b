#include "platform/whisper/local-agreement.h"

#include <algorithm>

namespace platform::whisper {
namespace {

bool sameWord(const std::string& a, const std::string& b) { return spokenForm(a) == spokenForm(b); }

}  // namespace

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

namespace {

// How many words `a` from `i` and `b` from `j` share in a row.
size_t sharedRun(const Words& a, size_t i, const Words& b, size_t j) {
  size_t n = 0;
  while (i + n < a.size() && j + n < b.size() && sameWord(a[i + n], b[j + n])) ++n;
  return n;
}

}  // namespace

LocalAgreement::LineUp LocalAgreement::lineUp(const Words& a, const Words& b) {
  LineUp best{0, 0, sharedRun(a, 0, b, 0)};
  for (const auto& [i, j] : {std::pair<size_t, size_t>{1, 0}, std::pair<size_t, size_t>{0, 1}}) {
    if (const size_t n = sharedRun(a, i, b, j); n > best.words) best = {i, j, n};
  }
  return best;
}

// The words of the newest hypothesis that the last `count` hold, each lined
// up with it: [first, end) in the newest; empty while fewer have come.
std::pair<size_t, size_t> LocalAgreement::agreed(size_t count) const {
  if (recent_.size() < count || count == 0) return {0, 0};
  const Words& newest = recent_.back();
  size_t first = 0, end = newest.size();
  for (size_t i = recent_.size() - count; i + 1 < recent_.size(); ++i) {
    const LineUp line = lineUp(recent_[i], newest);
    first = std::max(first, line.second);
    end = std::min(end, line.second + line.words);
  }
  return {first, std::max(first, end)};
}

const Words& LocalAgreement::update(const Words& hypothesis, size_t sure, bool lastWordEnded, size_t doubted) {
  recent_.push_back(hypothesis);
  if (recent_.size() > kMoving) recent_.pop_front();
  const LineUp line = lineUp(shown_, hypothesis);
  // Shown words the hypothesis holds are written as it writes them.
  for (size_t k = 0; k < line.words; ++k) shown_[line.first + k] = hypothesis[line.second + k];
  if (line.first + line.words == shown_.size()) {
    // It holds every shown word (or all but a first one it dropped): the
    // agreed words after them are shown too.
    auto [first, end] = agreed(kAgreeing);
    if (end > doubted) {
      // From the doubted word on, only what kDoubtedAgreeing hold, lined up
      // as the two newest are.
      const auto [heldFirst, heldEnd] = agreed(kDoubtedAgreeing);
      end = std::max({first, doubted, heldFirst <= first ? std::min(end, heldEnd) : first});
    }
    if (!lastWordEnded && end == hypothesis.size() && end > first) --end;
    const size_t shownEnd = shown_.empty() ? first : line.second + line.words;
    const size_t upTo = std::max(first <= shownEnd ? end : shownEnd, std::min(sure, hypothesis.size()));
    if (upTo > shownEnd) {
      shown_.insert(shown_.end(), hypothesis.begin() + static_cast<std::ptrdiff_t>(shownEnd),
                    hypothesis.begin() + static_cast<std::ptrdiff_t>(upTo));
    }
  } else if (const auto [first, end] = agreed(kMoving); end - first > line.words) {
    // The evidence has moved: other words in the shown ones' place.
    shown_.assign(hypothesis.begin() + static_cast<std::ptrdiff_t>(first),
                  hypothesis.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return shown_;
}

void LocalAgreement::reset() {
  recent_.clear();
  shown_.clear();
}

}  // namespace platform::whisper
