/*
 * Scores recognized text against a reference by words. Text is first cut into normalized words,
 * then aligned by edit distance, from which come an error count, a rate and the longest runs of
 * inserted or deleted words. Separate helpers find word runs that a text repeats more often than
 * its reference and read transcript listings into a map from recording name to text. Both sides of
 * a comparison must go through the same word splitter, or differences of case and punctuation
 * count as errors.
 */
#include "support/wer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "support/test_data.h"

namespace wer {
namespace {

// Knows no capitals, so callers lower the text first.
bool isWordCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\''; }

// Python's str.lower() on UTF-8 text, as far as the word pattern can see:
// ASCII capitals, and the only two other characters whose lower case holds
// an ASCII letter (U+0130, whose "i" is followed by a combining dot, and the
// Kelvin sign). Every other byte stays and is a separator.
std::string lowered(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.compare(i, 2, "\xC4\xB0") == 0) {
      out += "i\xCC\x87";
      // With the loop's own step this passes both bytes of the character.
      i += 1;
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// str.replace: every non-overlapping `from`, left to right.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool isPythonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string> words(const std::string& text) {
  // Lowering comes first so that "<S>" is caught too, and the tags go before the split, which
  // would otherwise leave their "s" as a word.
  std::string cleaned = lowered(text);
  replaceAll(cleaned, "<s>", " ");
  replaceAll(cleaned, "</s>", " ");
  std::vector<std::string> out;
  for (size_t i = 0; i < cleaned.size();) {
    if (!isWordCharacter(cleaned[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < cleaned.size() && isWordCharacter(cleaned[end])) ++end;
    std::string word = cleaned.substr(i, end - i);
    // Both spellings count as the same word, whichever side uses them.
    out.push_back(word == "mr" ? "mister" : word);
    i = end;
  }
  return out;
}

// Unlike words, keeps letters beyond ASCII inside a word: "Élan" gives "élan", where words would
// give "lan".
std::vector<std::string> wordsOfAnyLanguage(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  const auto endWord = [&] {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A stray continuation byte gets length 1 and then, being no word character, ends the word.
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    std::string character = text.substr(i, length);
    i += length;
    if (length == 1) {
      const char c = character[0];
      if (c >= 'A' && c <= 'Z') character[0] = static_cast<char>(c - 'A' + 'a');
      if (isWordCharacter(character[0])) word += character[0];
      else endWord();
      continue;
    }
    // Must come before the separator test below, which would take this apostrophe for punctuation
    // by its lead byte E2.
    if (character == "\xE2\x80\x99") {  // ’
      word += '\'';
      continue;
    }
    // U+0080 to U+00BF (« » ¿ ¡ and the like), × and ÷, and the general
    // punctuation block (dashes, quotes, …) separate words.
    const bool latin1 = byte == 0xC2 || byte == 0xC3;
    const auto second = static_cast<unsigned char>(character.size() > 1 ? character[1] : 0);
    if (byte == 0xC2 || character == "\xC3\x97" || character == "\xC3\xB7" || byte == 0xE2) {
      endWord();
      continue;
    }
    // In Latin-1 the small letter lies 0x20 above its capital: É is C3 89 and becomes C3 A9. The
    // multiplication sign, in the middle of that range, has already been turned away.
    if (latin1 && second >= 0x80 && second <= 0x9E) character[1] = static_cast<char>(second + 0x20);
    if (character == "\xC5\x92") character = "\xC5\x93";  // Œ
    word += character;
  }
  // The last word may have no separator after it.
  endWord();
  return out;
}

// Word-level edit distance with two rows of the table: previous[j] is the cheapest way to turn the
// reference words before this row into the first j of hypothesis. "a b c" against "a x c d" costs
// 2, one substitution and one insertion.
size_t errors(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  std::vector<size_t> previous(hypothesis.size() + 1), current(hypothesis.size() + 1);
  for (size_t j = 0; j < previous.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= reference.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= hypothesis.size(); ++j) {
      const size_t substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
      current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  // The swap has left the finished row in previous. With an empty reference the loop never ran,
  // and this is the number of hypothesis words, each an insertion.
  return previous.back();
}

Gaps longestGaps(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  const size_t n = reference.size(), m = hypothesis.size();
  // Keeps the whole table, unlike errors, because the walk back needs each earlier cell.
  std::vector<uint32_t> cost((n + 1) * (m + 1));
  const auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
  for (size_t j = 0; j <= m; ++j) cost[at(0, j)] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    cost[at(i, 0)] = static_cast<uint32_t>(i);
    for (size_t j = 1; j <= m; ++j) {
      const uint32_t substitution = cost[at(i - 1, j - 1)] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
      cost[at(i, j)] = std::min({substitution, cost[at(i - 1, j)] + 1, cost[at(i, j - 1)] + 1});
    }
  }
  // Back from the end, a pair (match or substitution) before a gap where
  // both are as cheap, so that a gap is not split by needless pairs.
  Gaps gaps;
  // Lengths of the gaps the walk is in now. A pair ends both, and a step of one kind ends the
  // other. For "a b c d" against "a d" the walk pairs d, deletes c and b, and pairs a, so the
  // longest deletion is 2.
  size_t inserted = 0, deleted = 0;
  for (size_t i = n, j = m; i > 0 || j > 0;) {
    const uint32_t here = cost[at(i, j)];
    if (i > 0 && j > 0 &&
        here == cost[at(i - 1, j - 1)] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)) {
      inserted = deleted = 0;
      --i, --j;
    } else if (j > 0 && here == cost[at(i, j - 1)] + 1) {
      gaps.inserted = std::max(gaps.inserted, ++inserted);
      deleted = 0;
      --j;
    } else {
      // Here i > 0 holds: in row 0 each cell is one more than its left neighbour, so the insertion
      // branch takes it.
      gaps.deleted = std::max(gaps.deleted, ++deleted);
      inserted = 0;
      --i;
    }
  }
  return gaps;
}

double rate(const std::vector<std::string>& reference, const std::string& hypothesis) {
  const auto heard = words(hypothesis);
  // Avoids dividing by zero: with nothing to hear, any word at all counts as fully wrong.
  // Otherwise insertions can push the rate above 1.
  if (reference.empty()) return heard.empty() ? 0.0 : 1.0;
  return static_cast<double>(errors(reference, heard)) / static_cast<double>(reference.size());
}

void Tally::add(const std::string& reference, const std::string& hypothesis) {
  // The qualification is needed, since the members errors and words hide the functions of the same
  // names.
  const auto said = wer::words(reference);
  errors += wer::errors(said, wer::words(hypothesis));
  words += said.size();
}

// Finds a run of n words that text holds at least twice and more often than reference does. With n
// = 2, "thank you thank you" holds "thank you" twice, so it is returned unless reference has it
// twice as well. Of several such runs the first in sorted order is returned, with a space at its
// end.
std::string repeatedRun(const std::string& text, const std::string& reference, size_t n) {
  const auto runs = [n](const std::string& of) {
    const auto said = words(of);
    std::map<std::string, int> counts;
    // Written as a sum because said.size() - n would wrap around for a text shorter than n.
    for (size_t i = 0; i + n <= said.size(); ++i) {
      std::string run;
      for (size_t j = i; j < i + n; ++j) run += said[j] + " ";
      ++counts[run];
    }
    return counts;
  };
  const auto inReference = runs(reference);
  for (const auto& [run, count] : runs(text)) {
    const auto known = inReference.find(run);
    if (count > 1 && (known == inReference.end() || known->second < count)) return run;
  }
  return "";
}

// An unreadable file gives an empty map, lines of another shape are skipped, and a name listed
// twice keeps its last text.
std::map<std::string, std::string> transcripts(const std::string& listingPath) {
  std::map<std::string, std::string> out;
  std::ifstream in(listingPath);
  for (std::string line; std::getline(in, line);) {
    // r"(.*)\((\S+)\)\s*$": the line ends, but for white space, in "(name)"
    // where the name has no white space; the last such opening counts.
    size_t close = line.size();
    while (close > 0 && isPythonSpace(line[close - 1])) --close;
    if (close == 0 || line[close - 1] != ')') continue;
    --close;
    // Walks back from the closing parenthesis and gives up at white space. "<s> hello </s>
    // (clip-1)" yields the name "clip-1" and, once the tags are gone, the text with its outer
    // spaces kept.
    for (size_t open = close; open-- > 0 && !isPythonSpace(line[open]);) {
      if (line[open] != '(' || open + 1 == close) continue;
      std::string text = line.substr(0, open);
      for (const std::string tag : {"<s>", "</s>"})
        for (size_t at; (at = text.find(tag)) != std::string::npos;) text.erase(at, tag.size());
      out[line.substr(open + 1, close - open - 1)] = text;
      break;
    }
  }
  return out;
}

std::map<std::string, std::string> librivoxTranscripts() {
  return transcripts(std::string(testing_support::kLibrivoxDir) + "/transcription");
}

}  // namespace wer
