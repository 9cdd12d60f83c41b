#include "platform/transcript/recognized-text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/transcript/english-case.h"
#include "platform/transcript/written-form.h"

namespace platform::transcript {
namespace {

constexpr std::array<std::string_view, 6> kOpenings = {"\"", "(", "[", "{", "\u201c", "\u00ab"};
constexpr std::array<std::string_view, 6> kClosings = {"\"", ")", "]", "}", "\u201d", "\u00bb"};
constexpr std::array<std::string_view, 7> kMarks = {".", ",", "?", "!", ";", ":", "\u2026"};
constexpr size_t kLongestRun = 4;
// Shorter strings are a letter away from too many words the lists lack.
constexpr size_t kShortestNearMiss = 4;

// Edits (insert, delete, substitute, swap two neighbours) between `a` and
// `b`, or more than `most` once it is sure to exceed it.
size_t editDistance(const std::string& a, const std::string& b, size_t most) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return most + 1;
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Abbreviations a sentence may end with, beyond the titles; their full
// stop is part of the word.
constexpr std::array kAbbreviations = {"etc", "vs", "inc", "ltd", "co", "corp", "approx"};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Whether `word` is made of music signs alone (U+2669 to U+266F, "\u266A"):
// Whisper's caption for music and tones. The decoder's non-speech filter
// takes out their tokens, but the model can still spell one through byte
// tokens, which the filter does not know.
bool isMusicSigns(std::string_view word) {
  if (word.empty()) return false;
  for (; word.size() >= 3; word.remove_prefix(3)) {
    const auto last = static_cast<unsigned char>(word[2]);
    if (!word.starts_with("\xE2\x99") || last < 0xA9 || last > 0xAF) return false;
  }
  return word.empty();
}

// Whisper's notes on what is not speech: "[BLANK_AUDIO]", "[Music]". The
// decoder suppresses their opening bracket token by token; one spelled
// through a merged token still never reaches the text.
bool isNonSpeech(const std::string& word) { return word.empty() || word.front() == '[' || isMusicSigns(word); }

// The size of the member of `list` that `text` starts (ends) with, or 0.
template <typename List>
size_t affixAt(std::string_view text, const List& list, bool atEnd) {
  for (std::string_view affix : list) {
    if (atEnd ? text.ends_with(affix) : text.starts_with(affix)) return affix.size();
  }
  return 0;
}

// "Mr", "etc", "J", "a.m", "U.S": a word whose full stop is its own.
bool endsAbbreviated(const std::string& stem) {
  if (stem.size() == 1) return isAsciiLetter(stem[0]);
  const std::string lower = asciiLower(stem);
  if (titleOf(lower) != nullptr || isOneOf(lower, kAbbreviations)) return true;
  for (size_t i = 1; i + 1 < stem.size(); ++i) {
    if (stem[i] == '.' && isAsciiLetter(stem[i - 1]) && isAsciiLetter(stem[i + 1])) return true;
  }
  return false;
}

Token tokenOf(const std::string& written) {
  Token token{"", written, ""};
  while (const size_t size = affixAt(token.word, kOpenings, false)) {
    token.lead += token.word.substr(0, size);
    token.word.erase(0, size);
  }
  while (true) {
    size_t size = affixAt(token.word, kClosings, true);
    if (size == 0) size = affixAt(token.word, kMarks, true);
    if (size == 0) break;
    const std::string stem = token.word.substr(0, token.word.size() - size);
    if (token.word.back() == '.' && size == 1 && endsAbbreviated(stem)) break;
    token.trail.insert(0, token.word.substr(stem.size()));
    token.word = stem;
  }
  return token;
}

// The letters and digits of `text`, ASCII ones in lower case, or "" when it
// holds signs other than hyphens, dots, apostrophes and spaces.
std::string spelling(const std::string& text) {
  std::string letters;
  for (char c : text) {
    if (isAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80)
      letters += isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    else if (c != '-' && c != '.' && c != '\'' && c != ' ')
      return "";
  }
  return letters;
}

// ".", "?!", "…": marks and nothing else.
bool isMarksOnly(const std::string& word) {
  std::string_view rest = word;
  while (const size_t size = affixAt(rest, kMarks, true)) rest.remove_suffix(size);
  return rest.empty() && !word.empty();
}

void addWord(const std::string& word, std::vector<Token>& tokens) {
  if (isNonSpeech(word)) return;
  // A mark set apart from its word, as French writes "devis ?": it closes
  // the word before, so that a command dictated after it replaces it
  // instead of following it ("devis ? Point d'interrogation ?").
  if (isMarksOnly(word) && !tokens.empty() && !isLineBreak(tokens.back())) {
    tokens.back().trail += word;
    return;
  }
  Token token = tokenOf(word);
  // Punctuation alone is a word of its own: a dash, a stray quote.
  tokens.push_back(token.word.empty() ? Token{"", word, ""} : std::move(token));
}

bool hasPossessiveEnding(const std::string& word) {
  return word.size() > 2 && word.compare(word.size() - 2, 2, "'s") == 0;
}

}  // namespace

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// UTF-8's Latin-1 capitals are 0xC3 0x80-0x9E (0x97 is the multiplication
// sign); their small letters are 0x20 higher in the second byte.
std::string foldCase(std::string text) {
  text = asciiLower(std::move(text));
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) text[i + 1] = static_cast<char>(next + 0x20);
  }
  return text;
}

// A line feed in the text is a word of its own, a break.
std::vector<Token> tokenize(const std::string& text) {
  static constexpr const char* kSpaces = " \t\r\n\f\v";
  std::vector<Token> tokens;
  for (size_t at = 0; at < text.size();) {
    const size_t start = std::min(text.find_first_not_of(kSpaces, at), text.size());
    const std::string_view gap = std::string_view(text).substr(at, start - at);
    const auto feeds = std::count(gap.begin(), gap.end(), '\n');
    if (feeds > 0) tokens.push_back({"", feeds > 1 ? "\n\n" : "\n", ""});
    if (start == text.size()) break;
    at = std::min(text.find_first_of(kSpaces, start), text.size());
    addWord(text.substr(start, at - start), tokens);
  }
  return tokens;
}

bool isLineBreak(const Token& token) { return token.word.front() == '\n'; }

bool isSpokenForm(const std::vector<Token>& tokens) {
  for (const Token& token : tokens) {
    if (!token.lead.empty() || !token.trail.empty() || isLineBreak(token)) return false;
    for (char c : token.word) {
      if (isUpper(c)) return false;
    }
  }
  return true;
}

char endMarkOf(const std::string& text) {
  std::string_view rest = text;
  while (const size_t size = affixAt(rest, kClosings, true)) rest.remove_suffix(size);
  const size_t size = affixAt(rest, kMarks, true);
  if (size == 0) return 0;
  return size == 1 ? rest.back() : '.';
}

std::string withoutEndMarks(std::string text) {
  size_t end = text.size();
  while (const size_t size = affixAt(std::string_view(text).substr(0, end), kClosings, true)) end -= size;
  size_t start = end;
  while (const size_t size = affixAt(std::string_view(text).substr(0, start), kMarks, true)) start -= size;
  return text.erase(start, end - start);
}

ContextualStrings::ContextualStrings(const std::vector<std::string>& strings,
                                     std::shared_ptr<const WordCase> words)
    : words_(std::move(words)) {
  for (const std::string& string : strings) {
    if (string.empty()) continue;
    // A string in lower case sets no casing: the recognizer's capital at a
    // sentence's start, or on a German noun ("Partner"), stays.
    const bool cased = asciiLower(string) != string;
    if (cased && string.find_first_of(" \t\r\n") == std::string::npos) exact_.emplace(asciiLower(string), string);
    const std::string letters = spelling(string);
    if (letters.size() >= 2) spelled_.emplace(letters, string);
    if (letters.size() >= 2 && string.find(' ') == std::string::npos) oneWord_.insert(letters);
    const bool plain = std::all_of(string.begin(), string.end(), [](unsigned char c) { return std::isalnum(c); });
    if (plain && string.size() >= kShortestNearMiss) nearMisses_.emplace_back(asciiLower(string), string);
  }
}

const std::string* ContextualStrings::nearMiss(const std::string& lower) const {
  if (!words_ || lower.size() < kShortestNearMiss || words_->kind(lower) != WordCase::Kind::kUnknown) return nullptr;
  if (!std::all_of(lower.begin(), lower.end(), [](unsigned char c) { return std::isalnum(c); })) return nullptr;
  const std::string* best = nullptr;
  size_t bestDistance = 0;
  bool tie = false;
  for (const auto& [key, given] : nearMisses_) {
    const size_t allowed = key.size() >= 6 ? 2 : 1;
    const size_t distance = editDistance(lower, key, allowed);
    if (distance == 0 || distance > allowed) continue;
    if (best != nullptr && distance == bestDistance && *best != given) tie = true;
    if (best == nullptr || distance < bestDistance) {
      best = &given;
      bestDistance = distance;
      tie = false;
    }
  }
  return tie ? nullptr : best;
}

// Longest runs first: "Zoho Books" before "Zoho".
void ContextualStrings::mark(std::vector<Token>& tokens) const {
  if (exact_.empty() && spelled_.empty()) return;
  splitNumbers(tokens);
  for (size_t at = 0; at < tokens.size(); ++at) {
    for (size_t length = std::min(kLongestRun, tokens.size() - at); length > 0; --length) {
      std::string found;
      if (!find(tokens, at, length, found)) continue;
      Token joined{tokens[at].lead, std::move(found), tokens[at + length - 1].trail, true};
      tokens.erase(tokens.begin() + static_cast<long>(at) + 1, tokens.begin() + static_cast<long>(at + length));
      tokens[at] = std::move(joined);
      break;
    }
  }
}

// "TRC201250" is "TRC20 1250": a recognizer that knows the string from its
// prompt may run the number said after it into it. Only digits are split
// off: "USDTs" stays a word.
void ContextualStrings::splitNumbers(std::vector<Token>& tokens) const {
  for (size_t at = 0; at < tokens.size(); ++at) {
    const std::string lower = asciiLower(tokens[at].word);
    for (const auto& [key, given] : exact_) {
      if (lower.size() <= key.size() || lower.compare(0, key.size(), key) != 0) continue;
      const std::string rest = tokens[at].word.substr(key.size());
      if (rest.find_first_not_of("0123456789") != std::string::npos) continue;
      Token number{"", rest, tokens[at].trail};
      tokens[at].word.resize(key.size());
      tokens[at].trail.clear();
      tokens.insert(tokens.begin() + static_cast<long>(at) + 1, std::move(number));
      break;
    }
  }
}

bool ContextualStrings::find(const std::vector<Token>& tokens, size_t at, size_t length,
                             std::string& found) const {
  const std::string& word = tokens[at].word;
  const std::string lower = asciiLower(word);
  if (length == 1) {
    if (const auto given = exact_.find(lower); given != exact_.end()) {
      found = given->second;
      return true;
    }
    const std::string stem = hasPossessiveEnding(lower) ? lower.substr(0, lower.size() - 2) : "";
    if (const auto given = exact_.find(stem); given != exact_.end()) {
      found = given->second + word.substr(word.size() - 2);
      return true;
    }
    if (const std::string* near = nearMiss(lower)) {
      found = *near;
      // A lower-case string keeps the capital the word had opening a sentence.
      if (asciiLower(found) == found && std::isupper(static_cast<unsigned char>(word.front())))
        found.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(found.front())));
      return true;
    }
    if (word.find_first_of("-.") == std::string::npos) return false;
  }
  std::string letters;
  for (size_t i = at; i < at + length; ++i) {
    const Token& token = tokens[i];
    if ((i > at && !token.lead.empty()) || (i + 1 < at + length && !token.trail.empty())) return false;
    const std::string spelled = spelling(token.word);
    if (spelled.empty()) return false;
    letters += spelled;
  }
  const auto spelled = spelled_.find(letters);
  if (spelled == spelled_.end()) return false;
  if (length > 1 && oneWord_.contains(letters) && allCommon(tokens, at, length)) return false;
  found = spelled->second;
  return true;
}

bool ContextualStrings::allCommon(const std::vector<Token>& tokens, size_t at, size_t length) const {
  if (!words_) return false;
  for (size_t i = at; i < at + length; ++i) {
    const WordCase::Kind kind = words_->kind(asciiLower(tokens[i].word));
    if (kind != WordCase::Kind::kCommon && kind != WordCase::Kind::kEither) return false;
  }
  return true;
}

}  // namespace platform::transcript
