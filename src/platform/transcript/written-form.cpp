#include "platform/transcript/written-form.h"

#include <array>

namespace platform::transcript {
namespace {

// In order of precedence when two find spans of the same length.
constexpr std::array<Tagger, 12> kTaggers = {
    tagMark,     tagDate,      tagYear,      tagTime,        tagMoney,    tagPercent,
    tagDigitString, tagCardinal, tagDigitDate, tagDigitTime, tagDigitAmount, tagDigitRun,
};

Span longestSpan(const Words& words, size_t at, MarkTagger marks) {
  if (marks != tagMark) return marks(words, at);
  Span best;
  for (Tagger tagger : kTaggers) {
    Span span = tagger(words, at);
    if (span.length > best.length) best = std::move(span);
  }
  return best;
}

// Where the run of words from `start` ends: at the first word with
// punctuation after it, or before one with punctuation before it; a line
// feed is a run of its own.
size_t runEnd(const std::vector<Token>& tokens, size_t start) {
  size_t end = start + 1;
  while (end < tokens.size() && tokens[end - 1].trail.empty() && tokens[end].lead.empty() &&
         !isLineBreak(tokens[end - 1]) && !isLineBreak(tokens[end]))
    ++end;
  return end;
}

// A word outside every span: a contextual string is written already, and a
// line feed in the text is a break like a dictated one.
Piece::Kind kindOf(const Token& token) {
  if (isLineBreak(token)) return Piece::Kind::kBreak;
  return token.given ? Piece::Kind::kWritten : Piece::Kind::kWord;
}

void addPunctuation(std::vector<Piece>& pieces, Piece::Kind kind, const std::string& text) {
  if (!text.empty()) pieces.push_back({kind, text});
}

// The pieces of tokens [start, end), which no punctuation separates.
void writeRun(const std::vector<Token>& tokens, size_t start, size_t end, MarkTagger marks,
              std::vector<Piece>& pieces) {
  Words words;
  for (size_t i = start; i < end; ++i) words.push_back(foldCase(tokens[i].word));
  for (size_t at = 0; at < words.size();) {
    Span span = marks != nullptr ? longestSpan(words, at, marks) : Span{};
    const Token& first = tokens[start + at];
    if (span.length == 0) {
      addPunctuation(pieces, Piece::Kind::kLead, first.lead);
      pieces.push_back({kindOf(first), first.word});
      addPunctuation(pieces, Piece::Kind::kTrail, first.trail);
      ++at;
      continue;
    }
    const Token& last = tokens[start + at + span.length - 1];
    const Piece::Kind kind = span.pieces.front().kind;
    const bool dictated = kind == Piece::Kind::kMark || kind == Piece::Kind::kBreak;
    if (!dictated) addPunctuation(pieces, Piece::Kind::kLead, first.lead);
    for (Piece& piece : span.pieces) pieces.push_back(std::move(piece));
    if (!dictated) addPunctuation(pieces, Piece::Kind::kTrail, last.trail);
    at += span.length;
  }
}

}  // namespace

std::vector<Piece> writtenForm(const std::vector<Token>& tokens, const std::string& language) {
  const MarkTagger marks = markTaggerFor(language);
  std::vector<Piece> pieces;
  for (size_t start = 0; start < tokens.size();) {
    const size_t end = runEnd(tokens, start);
    writeRun(tokens, start, end, marks, pieces);
    start = end;
  }
  return pieces;
}

}  // namespace platform::transcript
